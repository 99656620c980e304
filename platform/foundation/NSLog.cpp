#include "Foundation/NSLog.h"
#include "Foundation/Program.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace ns {

namespace {

LogSink gSink = nullptr;
void* gSinkContext = nullptr;

// How long an entry may wait for standard error to take it: a pipe nobody reads, a terminal whose output
// is stopped, a log collector that stalls. What has not gone out by then is dropped, and while standard
// error stays that way the entries after it are written only as far as it takes them at once: the
// program never waits on its log for good (a signal must still be able to end it).
constexpr int kWaitLimitMs = 1000;
std::atomic<bool> gStalled{false};

// Writes what `fd` takes within `waitMs`, a piece at a time: a piece of a pipe's atomic size goes into a
// pipe that polls writable without waiting. Whether all of it went out.
bool writeWithin(int fd, const char* data, std::size_t size, int waitMs) {
    constexpr std::size_t kPiece = 4096; // PIPE_BUF
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (size > 0) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsedMs = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        pollfd writable{fd, POLLOUT, 0};
        int ready = ::poll(&writable, 1, static_cast<int>(std::max(0L, waitMs - elapsedMs)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || !(writable.revents & POLLOUT))
            return false; // not taken in time, or closed (a pipe nobody reads any more)
        ssize_t n = ::write(fd, data, std::min(size, kPiece));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::mutex gWriteLock;

void writeEntry(const std::string& entry, bool mayWait) {
    int waitMs = mayWait && !gStalled ? kWaitLimitMs : 0;
    gStalled = !writeWithin(STDERR_FILENO, entry.data(), entry.size(), waitMs);
}

std::string entryFor(std::string_view message) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    char header[160];
    int headerLength = std::snprintf(
        header, sizeof header, "%04d-%02d-%02d %02d:%02d:%02d.%03ld %s[%ld:%ld] ", local.tm_year + 1900,
        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, now.tv_nsec / 1000000,
        printable(programName()).c_str(), static_cast<long>(getpid()), static_cast<long>(gettid()));
    if (headerLength < 0)
        headerLength = 0;
    if (static_cast<std::size_t>(headerLength) >= sizeof header)
        headerLength = sizeof header - 1;
    std::string entry;
    entry.reserve(static_cast<std::size_t>(headerLength) + message.size() + 1);
    entry.append(header, static_cast<std::size_t>(headerLength));
    entry.append(message);
    if (message.empty() || message.back() != '\n')
        entry += '\n';
    return entry;
}

} // namespace

std::string printable(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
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
    std::string entry = entryFor(message);
    // One write per entry (up to a pipe's atomic size) keeps other processes' entries apart on a pipe; the
    // lock keeps this process's threads apart even when a write comes back short.
    std::lock_guard lock(gWriteLock);
    writeEntry(entry, true);
}

void logMessageWithoutWaiting(std::string_view message) {
    if (gSink) {
        logMessage(message);
        return;
    }
    std::string entry = entryFor(message);
    std::unique_lock lock(gWriteLock, std::try_to_lock);
    if (lock.owns_lock())
        writeEntry(entry, false);
}

} // namespace ns
