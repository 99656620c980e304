// The environment settings' parser, given the three variables' values from the input's lines (backend,
// snapshot path, frame count; a missing line is an unset variable; a value ends at a NUL, as the
// environment's do). A backend value maps to its backend or to "unknown" with its name kept; the path is
// kept as given; the frame count is taken exactly when it is a positive whole number that fits, written
// in digits alone, and otherwise (an empty value too) ignored with one printable log line.

#include "FuzzCheck.h"
#include "Settings.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

using appkit::Settings;

// A positive whole number in decimal: digits and nothing else.
std::optional<long> positiveWholeNumber(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    unsigned long long value = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return std::nullopt;
        unsigned digit = static_cast<unsigned>(text[i] - '0');
        if (value > (static_cast<unsigned long long>(LONG_MAX) - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (value == 0)
        return std::nullopt;
    return static_cast<long>(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::optional<std::string> values[3];
    for (auto& value : values) {
        if (input.empty())
            break;
        std::size_t newline = input.find('\n');
        std::string_view line = input.substr(0, newline);
        value = std::string(line.substr(0, line.find('\0')));
        input = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    }
    auto given = [&](int i) { return values[i] ? values[i]->c_str() : nullptr; };

    testing_support::LogCapture log;
    Settings settings = appkit::parseSettings({given(0), given(1), given(2)});

    std::string backend = values[0].value_or("");
    FUZZ_CHECK(settings.backendName == backend,
               "backend [" + backend + "] kept as [" + settings.backendName + "]");
    FUZZ_CHECK(settings.snapshotPath == values[1].value_or(""), "snapshot [" + settings.snapshotPath + "]");

    std::string frames = values[2].value_or("");
    std::optional<long> count = positiveWholeNumber(frames);
    // Made only when a check fails.
    auto context = [&] {
        return "frames [" + frames + "] gave " + std::to_string(settings.exitAfterFrames) + "; " +
               fuzz::describe(log.entries());
    };
    if (count) {
        FUZZ_CHECK(settings.exitAfterFrames == *count, context());
        FUZZ_CHECK(log.entries().empty(), context());
    } else {
        FUZZ_CHECK(settings.exitAfterFrames == 0, context());
        if (!values[2])
            FUZZ_CHECK(log.entries().empty(), context());
        else
            FUZZ_CHECK(fuzz::isOnePrintableLine(log.entries()), context());
    }
    return 0;
}
