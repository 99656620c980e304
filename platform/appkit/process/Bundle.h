#pragma once
// The application bundle: a small text file that describes a program's main window, read by
// NSApplicationMain from <directory of the executable>/../share/<program name>/bundle.ini. Its lines are
// "key = value"; a "#" at the start of a line or after white space starts a comment, and anywhere else
// it is part of the value ("title = C# sample"). Keys:
//   title        the main window's title (UTF-8)                          required
//   width        the content width in points, 1 to 16384                   required
//   height       the content height in points, 1 to 16384                  required
//   x, y         the content origin, bottom-left based, -16384 to 16384   (default 100, 100)
//   style        words from: titled closable miniaturizable resizable      (default: all four)
//   quit-when-last-window-closes   yes | no                                (default: yes)

#include <AppKit/NSGeometry.h>
#include <AppKit/NSWindow.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace appkit {

struct Bundle {
    static constexpr long kMaxSize = 16384;
    static constexpr long kMaxCoordinate = 16384;
    static constexpr unsigned kAllStyles = NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                           NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskResizable;

    std::string title; // valid UTF-8 without NUL
    NSRect contentRect = NSMakeRect(100, 100, 0, 0);
    unsigned styleMask = kAllStyles;
    bool quitWhenLastWindowCloses = true;
};

// Parses a bundle's text; `name` names it in log lines. On a problem, logs one line that says where and
// what, and returns nothing.
std::optional<Bundle> parseBundle(std::string_view text, std::string_view name);

// The largest bundle file: a few lines of text need far less.
inline constexpr std::size_t kBundleSizeLimit = 1024 * 1024;

// Reads the bundle file at `path` and parses it; a file that cannot be read gets its line too, and so
// does one that is not a regular file (a FIFO, a device: never waited on) or is larger than
// kBundleSizeLimit.
std::optional<Bundle> loadBundle(const std::string& path);

} // namespace appkit
