#pragma once
// Collects NSLog entries while in scope, instead of writing them to standard error.

#include <Foundation/NSLog.h>

#include <string>
#include <vector>

namespace testing_support {

class LogCapture {
public:
    LogCapture() { ns::setLogSink(&LogCapture::collect, this); }
    ~LogCapture() { ns::setLogSink(nullptr, nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& entries() const { return _entries; }
    void clear() { _entries.clear(); }
    bool contains(const std::string& text) const {
        for (const std::string& entry : _entries)
            if (entry.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    static void collect(void* context, std::string_view message) {
        static_cast<LogCapture*>(context)->_entries.emplace_back(message);
    }
    std::vector<std::string> _entries;
};

} // namespace testing_support
