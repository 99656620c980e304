/*
 * Reads an application's settings from a text file of "key = value" lines, giving back either the
 * whole set or nothing with a logged reason. loadBundle opens the file, refuses what is not a
 * regular file of bounded size, reads it and hands the text to parseBundle with the path as the
 * name for messages. parseBundle takes one line at a time, strips comment and white space, splits
 * at the equals sign and checks the value by its key. The first bad line ends the parse, and
 * required keys are checked only after the last line.
 */
#include "Bundle.h"
#include "WholeFile.h"

#include <Foundation/NSLog.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace appkit {

namespace {

// The carriage return counts as white space, so a file with CRLF line ends parses like one with
// LF.
std::string_view trim(std::string_view text) {
    std::size_t begin = text.find_first_not_of(" \t\r");
    // Text of white space alone has to leave here: substr throws when its start lies past the end.
    if (begin == std::string_view::npos)
        return {};
    std::size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// The line without its comment: from a "#" that starts the line or follows white space.
std::string_view withoutComment(std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        // "title = C# notes" keeps its "#", which follows a letter, while "title = No # 1" is cut
        // to "title = No ".
        if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t'))
            return line.substr(0, i);
    }
    return line;
}

// A whole number in decimal, an optional sign and digits, from `low` to `high`.
std::optional<long> parseNumber(std::string_view text, long low, long high) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    // An empty value and a sign alone both end here, so at least one digit is needed.
    if (i == text.size())
        return std::nullopt;
    long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
        // The bound is on the magnitude, since the sign is applied later. With limits of -16384
        // and 16384, "-16385" stops at its last digit.
        if (value > std::max(-low, high))
            return std::nullopt; // out of range already; stops before any overflow
    }
    value = negative ? -value : value;
    // The loop's bound does not look at the sign: for a width, from 1 to 16384, "-5" passes the
    // loop and is refused here.
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

// Whether `text` is well-formed UTF-8: no stray or missing continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length;
        char32_t point;
        char32_t smallest;
        // The lead byte gives the sequence's length, its first payload bits and the smallest code
        // point that needs that length.
        if (byte < 0x80) {
            ++i;
            continue;
        } else if ((byte & 0xE0) == 0xC0) {
            length = 2, point = byte & 0x1F, smallest = 0x80;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3, point = byte & 0x0F, smallest = 0x800;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4, point = byte & 0x07, smallest = 0x10000;
        } else {
            // A continuation byte in lead position, or a lead byte from 0xF8 up, fits none of the
            // patterns.
            return false;
        }
        // The bytes left are compared before the loop reads ahead, so a sequence cut off by the
        // end of the text is refused, not read past.
        if (text.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            point = (point << 6) | (next & 0x3F);
        }
        // The bytes C0 AF decode to 0x2F, below the 0x80 that two bytes must reach, so they are
        // refused as overlong.
        if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

} // namespace

std::optional<Bundle> parseBundle(std::string_view text, std::string_view name) {
    std::string where(name);
    Bundle bundle;
    bool haveTitle = false;
    int number = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t newline = text.find('\n', start);
        std::string_view line =
            text.substr(start, newline == std::string_view::npos ? newline : newline - start);
        // A last line without a newline moves the start to the end of the text, which ends the
        // loop.
        start = newline == std::string_view::npos ? text.size() : newline + 1;
        ++number;
        // Captures by reference, so the message carries the number of the line being parsed; what
        // was filled in so far is dropped.
        auto fail = [&](const std::string& what) {
            NSLog("NSApplicationMain: %s:%d: %s", ns::printable(where).c_str(), number, what.c_str());
            return std::nullopt;
        };
        // Looked for before the comment is removed, so a NUL inside a comment fails the file too.
        if (line.find('\0') != std::string_view::npos)
            return fail("the line holds a NUL byte");
        std::string_view content = trim(withoutComment(line));
        if (content.empty())
            continue;
        // The first equals sign splits the line, so "title = a = b" gives the title "a = b".
        std::size_t equals = content.find('=');
        if (equals == std::string_view::npos)
            return fail("expected \"key = value\"");
        std::string_view key = trim(content.substr(0, equals));
        std::string_view value = trim(content.substr(equals + 1));
        if (key == "title") {
            if (!isValidUtf8(value))
                return fail("the title is not valid UTF-8");
            bundle.title = value;
            haveTitle = true;
        } else if (key == "width" || key == "height") {
            std::optional<long> size = parseNumber(value, 1, Bundle::kMaxSize);
            if (!size)
                return fail(std::string(key) + " must be a whole number from 1 to 16384");
            (key == "width" ? bundle.contentRect.size.width : bundle.contentRect.size.height) =
                static_cast<float>(*size);
        } else if (key == "x" || key == "y") {
            std::optional<long> coordinate =
                parseNumber(value, -Bundle::kMaxCoordinate, Bundle::kMaxCoordinate);
            if (!coordinate)
                return fail(std::string(key) + " must be a whole number from -16384 to 16384");
            (key == "x" ? bundle.contentRect.origin.x : bundle.contentRect.origin.y) =
                static_cast<float>(*coordinate);
        } else if (key == "style") {
            // Starting from zero makes the listed words replace the mask held before, a previous
            // style line's included; an empty value leaves no style set.
            bundle.styleMask = 0;
            for (std::size_t at = 0; at < value.size();) {
                std::size_t wordStart = value.find_first_not_of(" \t\r", at);
                if (wordStart == std::string_view::npos)
                    break;
                // The last word has no white space after it, so the search gives npos, which min
                // turns into the value's length.
                std::size_t wordEnd = std::min(value.find_first_of(" \t\r", wordStart), value.size());
                std::string_view word = value.substr(wordStart, wordEnd - wordStart);
                at = wordEnd;
                if (word == "titled")
                    bundle.styleMask |= NSWindowStyleMaskTitled;
                else if (word == "closable")
                    bundle.styleMask |= NSWindowStyleMaskClosable;
                else if (word == "miniaturizable")
                    bundle.styleMask |= NSWindowStyleMaskMiniaturizable;
                else if (word == "resizable")
                    bundle.styleMask |= NSWindowStyleMaskResizable;
                else
                    return fail("unknown style \"" + ns::printable(word) + "\"");
            }
        } else if (key == "quit-when-last-window-closes") {
            if (value != "yes" && value != "no")
                return fail("quit-when-last-window-closes must be yes or no");
            bundle.quitWhenLastWindowCloses = value == "yes";
        } else {
            return fail("unknown key \"" + ns::printable(key) + "\"");
        }
    }
    // An empty title counts as given, but a zero size means a missing key, since parseNumber
    // refuses 0 for both.
    if (!haveTitle || bundle.contentRect.size.width == 0 || bundle.contentRect.size.height == 0) {
        NSLog("NSApplicationMain: %s: title, width and height are required", ns::printable(where).c_str());
        return std::nullopt;
    }
    return bundle;
}

std::optional<Bundle> loadBundle(const std::string& path) {
    auto cannot = [&](const char* what, const char* why) {
        NSLog("NSApplicationMain: cannot %s the application bundle %s: %s", what, ns::printable(path).c_str(),
              why);
        return std::nullopt;
    };
    // Not blocking: a FIFO with no writer would hold the open for ever. A bundle is a regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return cannot("open", std::strerror(errno));
    struct stat status;
    const char* refused = nullptr;
    if (fstat(fd, &status) != 0)
        refused = std::strerror(errno);
    else if (!S_ISREG(status.st_mode))
        refused = "it is not a regular file";
    else if (status.st_size > static_cast<off_t>(kBundleSizeLimit))
        refused = "it is larger than 1 MiB";
    // The reason's text was taken before this close, which could change errno.
    if (refused) {
        ::close(fd);
        return cannot("read", refused);
    }
    // The size is checked again while reading: the file may grow meanwhile.
    std::string text;
    int error = readToEnd(fd, text, kBundleSizeLimit);
    ::close(fd);
    if (error != 0)
        return cannot("read", error == EFBIG ? "it is larger than 1 MiB" : std::strerror(error));
    return parseBundle(text, path);
}

} // namespace appkit
