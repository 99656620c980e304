#pragma once
// NSLog writes one entry per call to standard error:
//   "YYYY-MM-DD HH:MM:SS.mmm program[pid:tid] message\n"
// in local time, the program's name and the message made printable() (the message's control characters
// kept), so that an entry is always UTF-8. The entry goes out in a single write, so entries of concurrent
// writers never interleave; a line feed is added unless the message ends with one.

#include "Format.h"

#include <string>
#include <string_view>

namespace ns {

// What printable() leaves of the control characters: all escaped (text from outside, a title), or kept
// (a whole log message, whose line breaks are the program's own).
enum class Controls { Escaped, Kept };

// Text made fit for one log line, and for a peer that takes UTF-8 only (a compositor, a window manager):
// each byte that is not part of well-formed UTF-8 (a stray continuation byte, an overlong form, a
// surrogate, a code point past U+10FFFF, a sequence cut short, 0xC0, 0xC1, 0xF5 to 0xFF) becomes "\xNN",
// and so, unless they are kept, does each byte of a control character (C0, DEL and C1), so that no input
// can break the line, drive the terminal that shows it or be refused as text. All else stays as it is.
std::string printable(std::string_view text, Controls controls = Controls::Escaped);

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
