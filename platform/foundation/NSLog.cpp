/*
 * Sends log messages to an installed sink or, without one, to standard error. A sink gets the bare
 * message less one trailing newline; otherwise the whole entry, with time, program name, process
 * id and thread id in front, is built in memory and written under a lock. printable() stands apart
 * from that path and escapes control bytes in text.
 */
#include "Foundation/NSLog.h"
#include "Foundation/Program.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <unistd.h>

namespace ns {

namespace {

LogSink gSink = nullptr;
void* gSinkContext = nullptr;

void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // An error other than an interruption drops the rest of the entry.
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

} // namespace

std::string printable(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        // Without the cast a signed char from 0x80 up would compare as negative and be escaped. As
        // it is, UTF-8 bytes pass through unchanged, while a newline (0x0A) becomes \x0a.
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            result += c;
            continue;
        }
        static constexpr char kHex[] = "0123456789abcdef";
        result += "\\x";
        result += kHex[byte >> 4];
        result += kHex[byte & 0xF];
    }
    return result;
}

void setLogSink(LogSink sink, void* context) {
    gSink = sink;
    gSinkContext = context;
}

void logMessage(std::string_view message) {
    if (gSink) {
        if (!message.empty() && message.back() == '\n')
            message.remove_suffix(1);
        gSink(gSinkContext, message);
        return;
    }
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    char header[160];
    int headerLength = std::snprintf(
        header, sizeof header, "%04d-%02d-%02d %02d:%02d:%02d.%03ld %s[%ld:%ld] ", local.tm_year + 1900,
        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, now.tv_nsec / 1000000,
        programName().c_str(), static_cast<long>(getpid()), static_cast<long>(gettid()));
    if (headerLength < 0)
        headerLength = 0;
    // snprintf returns the length it wanted, not what fitted: for 200 wanted characters, header
    // holds 159 and the terminator.
    if (static_cast<std::size_t>(headerLength) >= sizeof header)
        headerLength = sizeof header - 1;
    std::string entry;
    entry.reserve(static_cast<std::size_t>(headerLength) + message.size() + 1);
    entry.append(header, static_cast<std::size_t>(headerLength));
    entry.append(message);
    if (message.empty() || message.back() != '\n')
        entry += '\n';
    // One write per entry keeps other processes' entries apart on a pipe; the lock keeps this process's
    // threads apart even when a write comes back short.
    static std::mutex writeLock;
    std::lock_guard lock(writeLock);
    writeAll(STDERR_FILENO, entry.data(), entry.size());
}

} // namespace ns
