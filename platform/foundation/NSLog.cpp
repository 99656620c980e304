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
    entry.append(printable(message, Controls::Kept));
    if (message.empty() || message.back() != '\n')
        entry += '\n';
    return entry;
}

} // namespace

namespace {

// The length of the well-formed UTF-8 sequence that `text` starts with; 0 when it starts with none.
std::size_t sequenceLength(std::string_view text) {
    auto byte = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    // The second byte's range narrows for some leads: none may encode a code point in fewer bytes than it
    // needs, a surrogate (U+D800 to U+DFFF) or one past U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
    return length;
}

bool isControl(std::string_view sequence) {
    auto lead = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1)
        return lead < 0x20 || lead == 0x7F;
    // C1: U+0080 to U+009F.
    return lead == 0xC2 && static_cast<unsigned char>(sequence[1]) < 0xA0;
}

void appendEscaped(std::string& out, std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
}

} // namespace

std::string printable(std::string_view text, Controls controls) {
    std::string result;
    result.reserve(text.size());
    while (!text.empty()) {
        std::size_t length = sequenceLength(text);
        if (length == 0) {
            // One byte at a time: what follows a byte that starts no sequence may start one.
            appendEscaped(result, text.substr(0, 1));
            text.remove_prefix(1);
            continue;
        }
        std::string_view sequence = text.substr(0, length);
        if (controls == Controls::Escaped && isControl(sequence))
            appendEscaped(result, sequence);
        else
            result.append(sequence);
        text.remove_prefix(length);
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
        gSink(gSinkContext, printable(message, Controls::Kept));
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
