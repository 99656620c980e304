#pragma once
// What every fuzz target shares: a check that ends the run with its reason (libFuzzer keeps the input
// that made it fail; the corpus replay names the file), and the log lines an input produced.

#include <Foundation/NSLog.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// The corpus file being replayed, for the failure's message; none under libFuzzer.
inline const char* gInputName = nullptr;

[[noreturn]] inline void fail(const char* condition, const char* file, int line, const std::string& detail) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n  %s\n", file, line, condition, detail.c_str());
    if (gInputName)
        std::fprintf(stderr, "  input: %s\n", gInputName);
    std::abort();
}

// NSLog entries made while in scope.
class LogLines {
public:
    LogLines() { ns::setLogSink(&LogLines::collect, this); }
    ~LogLines() { ns::setLogSink(nullptr, nullptr); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    const std::vector<std::string>& entries() const { return _entries; }
    // One entry, on one line, with nothing in it that could drive a terminal.
    bool isOnePrintableLine() const {
        if (_entries.size() != 1)
            return false;
        for (char c : _entries[0])
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                return false;
        return true;
    }
    std::string describe() const {
        std::string text = std::to_string(_entries.size()) + " log entries";
        for (const std::string& entry : _entries)
            text += "\n    [" + entry + "]";
        return text;
    }

private:
    static void collect(void* context, std::string_view message) {
        static_cast<LogLines*>(context)->_entries.emplace_back(message);
    }
    std::vector<std::string> _entries;
};

} // namespace fuzz

#define FUZZ_CHECK(condition, detail)                                                                        \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            ::fuzz::fail(#condition, __FILE__, __LINE__, (detail));                                          \
    } while (false)
