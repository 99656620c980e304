// The bundle file's parser, given any bytes as the file's text. It either returns a bundle whose values
// are all within their ranges (and which reads back the same when written out again), logging nothing,
// or returns nothing after exactly one printable log line that names the file.

#include "Bundle.h"
#include "FuzzCheck.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Well-formed UTF-8 by the table of the Unicode standard (Table 3-7): the ranges each byte may take.
bool wellFormedUtf8(std::string_view text) {
    auto in = [](unsigned char byte, unsigned low, unsigned high) { return byte >= low && byte <= high; };
    for (std::size_t i = 0; i < text.size();) {
        auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
        std::size_t left = text.size() - i;
        if (b(0) <= 0x7F) {
            i += 1;
        } else if (in(b(0), 0xC2, 0xDF) && left >= 2 && in(b(1), 0x80, 0xBF)) {
            i += 2;
        } else if (left >= 3 && in(b(2), 0x80, 0xBF) &&
                   ((b(0) == 0xE0 && in(b(1), 0xA0, 0xBF)) ||
                    (in(b(0), 0xE1, 0xEC) && in(b(1), 0x80, 0xBF)) ||
                    (b(0) == 0xED && in(b(1), 0x80, 0x9F)) ||
                    (in(b(0), 0xEE, 0xEF) && in(b(1), 0x80, 0xBF)))) {
            i += 3;
        } else if (left >= 4 && in(b(2), 0x80, 0xBF) && in(b(3), 0x80, 0xBF) &&
                   ((b(0) == 0xF0 && in(b(1), 0x90, 0xBF)) ||
                    (in(b(0), 0xF1, 0xF3) && in(b(1), 0x80, 0xBF)) ||
                    (b(0) == 0xF4 && in(b(1), 0x80, 0x8F)))) {
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

bool wholeIn(float value, float low, float high) {
    return std::floor(value) == value && value >= low && value <= high;
}

std::string describe(const appkit::Bundle& bundle) {
    return "title [" + bundle.title + "] " + std::to_string(bundle.contentRect.origin.x) + "," +
           std::to_string(bundle.contentRect.origin.y) + " " + std::to_string(bundle.contentRect.size.width) +
           "x" + std::to_string(bundle.contentRect.size.height) + " style " +
           std::to_string(bundle.styleMask) + " quit " + std::to_string(bundle.quitWhenLastWindowCloses);
}

// The bundle written out as a file, with every key.
std::string written(const appkit::Bundle& bundle) {
    // A "#" after white space would start a comment: a title that starts with one follows "=" at once.
    std::string text =
        "title =" + std::string(bundle.title.starts_with('#') ? "" : " ") + bundle.title + "\n";
    text += "width = " + std::to_string(static_cast<long>(bundle.contentRect.size.width)) + "\n";
    text += "height = " + std::to_string(static_cast<long>(bundle.contentRect.size.height)) + "\n";
    text += "x = " + std::to_string(static_cast<long>(bundle.contentRect.origin.x)) + "\n";
    text += "y = " + std::to_string(static_cast<long>(bundle.contentRect.origin.y)) + "\n";
    text += "style =";
    const char* names[] = {"titled", "closable", "miniaturizable", "resizable"};
    for (unsigned bit = 0; bit < 4; ++bit)
        if (bundle.styleMask & (1u << bit))
            text += std::string(" ") + names[bit];
    text += "\nquit-when-last-window-closes = ";
    text += bundle.quitWhenLastWindowCloses ? "yes\n" : "no\n";
    return text;
}

bool same(const appkit::Bundle& a, const appkit::Bundle& b) {
    return a.title == b.title && a.contentRect.origin.x == b.contentRect.origin.x &&
           a.contentRect.origin.y == b.contentRect.origin.y &&
           a.contentRect.size.width == b.contentRect.size.width &&
           a.contentRect.size.height == b.contentRect.size.height && a.styleMask == b.styleMask &&
           a.quitWhenLastWindowCloses == b.quitWhenLastWindowCloses;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    testing_support::LogCapture log;
    std::optional<appkit::Bundle> bundle = appkit::parseBundle(text, "fuzz/bundle.ini");
    if (!bundle) {
        FUZZ_CHECK(fuzz::isOnePrintableLine(log.entries()), fuzz::describe(log.entries()));
        FUZZ_CHECK(log.entries()[0].starts_with("NSApplicationMain: fuzz/bundle.ini"),
                   fuzz::describe(log.entries()));
        return 0;
    }
    FUZZ_CHECK(log.entries().empty(), fuzz::describe(log.entries()));
    const float largest = appkit::Bundle::kMaxSize;
    const float reach = appkit::Bundle::kMaxCoordinate;
    FUZZ_CHECK(wholeIn(bundle->contentRect.size.width, 1, largest), describe(*bundle));
    FUZZ_CHECK(wholeIn(bundle->contentRect.size.height, 1, largest), describe(*bundle));
    FUZZ_CHECK(wholeIn(bundle->contentRect.origin.x, -reach, reach), describe(*bundle));
    FUZZ_CHECK(wholeIn(bundle->contentRect.origin.y, -reach, reach), describe(*bundle));
    FUZZ_CHECK((bundle->styleMask & ~appkit::Bundle::kAllStyles) == 0, describe(*bundle));
    FUZZ_CHECK(bundle->title.find('\0') == std::string::npos, describe(*bundle));
    FUZZ_CHECK(wellFormedUtf8(bundle->title), describe(*bundle));
    // What was read reads back the same: no value was half-taken (a comment, white space, a stray byte).
    std::optional<appkit::Bundle> again = appkit::parseBundle(written(*bundle), "fuzz/written.ini");
    FUZZ_CHECK(again.has_value(), written(*bundle) + fuzz::describe(log.entries()));
    FUZZ_CHECK(same(*bundle, *again), describe(*bundle) + " became " + describe(*again));
    return 0;
}
