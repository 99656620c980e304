// The environment settings' parser, given the six variables' values from the input's lines (backend,
// snapshot path, frame count, then the connect, configure and signal-exit timeouts; a missing line is an
// unset variable; a value ends at a NUL, as the environment's do). A backend value maps to its backend
// or to "unknown" with its name kept; the path is kept as given; the frame count is taken exactly when it
// is a positive whole number that fits, written in digits alone; a timeout is taken when it is digits
// with a fraction after one point if any, more than 0 and at most a day, to the nanosecond (further
// digits are cut). Anything refused keeps its default and gets one printable log line naming its
// variable; nothing taken or unset is logged.

#include "FuzzCheck.h"
#include "Settings.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

using appkit::Settings;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool allDigits(std::string_view text) {
    for (char c : text)
        if (!isDigit(c))
            return false;
    return !text.empty();
}

// A positive whole number in decimal: digits and nothing else.
std::optional<long> positiveWholeNumber(const std::string& text) {
    if (!allDigits(text))
        return std::nullopt;
    unsigned long long value = 0;
    for (char c : text) {
        unsigned digit = static_cast<unsigned>(c - '0');
        if (value > (static_cast<unsigned long long>(LONG_MAX) - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (value == 0)
        return std::nullopt;
    return static_cast<long>(value);
}

// A timeout's text as the nanoseconds it names, worked out on the text: the whole seconds with their
// leading zeros gone and the fraction padded or cut to nine digits, compared with a day's as text.
std::optional<std::chrono::nanoseconds> timeoutSeconds(const std::string& text) {
    std::size_t point = text.find('.');
    std::string whole = text.substr(0, point);
    std::string fraction = point == std::string::npos ? "0" : text.substr(point + 1);
    if (!allDigits(whole) || !allDigits(fraction))
        return std::nullopt;
    whole.erase(0, whole.find_first_not_of('0'));
    fraction.resize(9, '0');
    std::string nanoseconds = whole + fraction;
    nanoseconds.erase(0, nanoseconds.find_first_not_of('0'));
    const std::string kDay = "86400000000000";
    if (nanoseconds.empty() || nanoseconds.size() > kDay.size() ||
        (nanoseconds.size() == kDay.size() && nanoseconds > kDay))
        return std::nullopt;
    return std::chrono::nanoseconds(std::stoll(nanoseconds));
}

struct Timeout {
    using Field = std::chrono::nanoseconds Settings::*;
    const char* variable;
    Field field;
    std::chrono::nanoseconds fallback;
};

const Timeout kTimeouts[] = {
    {.variable = "APPKIT_CONNECT_TIMEOUT",
     .field = &Settings::connectTimeout,
     .fallback = Settings::kDefaultConnectTimeout},
    {.variable = "APPKIT_CONFIGURE_TIMEOUT",
     .field = &Settings::configureTimeout,
     .fallback = Settings::kDefaultConfigureTimeout},
    {.variable = "APPKIT_SIGNAL_EXIT_TIMEOUT",
     .field = &Settings::signalExitTimeout,
     .fallback = Settings::kDefaultSignalExitTimeout},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::optional<std::string> values[6];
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
    Settings settings = appkit::parseSettings({given(0), given(1), given(2), given(3), given(4), given(5)});
    // Made only when a check fails.
    auto context = [&](const std::string& what) { return what + "; " + fuzz::describe(log.entries()); };

    std::string backend = values[0].value_or("");
    FUZZ_CHECK(settings.backendName == backend,
               "backend [" + backend + "] kept as [" + settings.backendName + "]");
    FUZZ_CHECK(settings.snapshotPath == values[1].value_or(""), "snapshot [" + settings.snapshotPath + "]");

    // The variables refused, in the order their lines go out.
    std::vector<std::string> refused;
    std::string frames = values[2].value_or("");
    std::optional<long> count = positiveWholeNumber(frames);
    std::string framesGave = "frames [" + frames + "] gave " + std::to_string(settings.exitAfterFrames);
    if (count) {
        FUZZ_CHECK(settings.exitAfterFrames == *count, context(framesGave));
    } else {
        FUZZ_CHECK(settings.exitAfterFrames == 0, context(framesGave));
        if (values[2])
            refused.push_back("APPKIT_EXIT_AFTER_FRAMES");
    }

    for (std::size_t i = 0; i < std::size(kTimeouts); ++i) {
        const Timeout& timeout = kTimeouts[i];
        const std::optional<std::string>& value = values[3 + i];
        std::optional<std::chrono::nanoseconds> expected = value ? timeoutSeconds(*value) : std::nullopt;
        std::chrono::nanoseconds got = settings.*timeout.field;
        std::string gave = std::string(timeout.variable) + " [" + value.value_or("(unset)") + "] gave " +
                           std::to_string(got.count()) + " ns";
        FUZZ_CHECK(got == expected.value_or(timeout.fallback), context(gave));
        if (value && !expected)
            refused.push_back(timeout.variable);
    }

    const std::vector<std::string>& entries = log.entries();
    FUZZ_CHECK(entries.size() == refused.size(), context(std::to_string(refused.size()) + " values refused"));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        FUZZ_CHECK(fuzz::isOnePrintableLine({entries[i]}), context("an unprintable line"));
        FUZZ_CHECK(entries[i].find(refused[i] + "=") != std::string::npos,
                   context("the line does not name " + refused[i]));
    }
    return 0;
}
