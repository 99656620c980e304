#pragma once
// NSLog writes one entry per call to standard error:
//   "YYYY-MM-DD HH:MM:SS.mmm program[pid:tid] message\n"
// in local time. The entry goes out in a single write, so entries of concurrent writers never interleave;
// a line feed is added unless the message ends with one.

#include "Format.h"

#include <string>
#include <string_view>

namespace ns {

// Text from outside (a file, the environment) made fit for one log line: control characters and
// DEL become "\xNN", so that no input can break the line or drive the terminal that shows it.
std::string printable(std::string_view text);

// Writes one entry, waiting a second at most for standard error to take it (what it has not taken then
// is dropped, and while it takes nothing, entries are dropped at once).
void logMessage(std::string_view message);
// The same, never waiting: the entry is dropped unless standard error takes it at once. For a thread
// that must not be held up by the log (the one that ends a program a signal could not end).
void logMessageWithoutWaiting(std::string_view message);

// Where entries go instead of standard error: the sink gets each message without the header, and
// without the line feed that ends the entry. nullptr restores standard error.
using LogSink = void (*)(void* context, std::string_view message);
void setLogSink(LogSink sink, void* context);

} // namespace ns

template <class... Args>
void NSLog(ns::FormatString<Args...> format, const Args&... args) {
    ns::logMessage(ns::format::format(format.text, args...));
}

template <class... Args>
void NSLog(ns::RuntimeFormat format, const Args&... args) {
    ns::logMessage(ns::format::format(format.text, args...));
}
