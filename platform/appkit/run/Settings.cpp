#include "Settings.h"

#include <Foundation/NSLog.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace appkit {

namespace {

bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// A positive number of seconds in digits, with a fraction after one point ("2", "0.5"), exact to the
// nanosecond and at most a day; `timeout` is left as it is, with a line, for anything else (signs, white
// space, an exponent, nothing, zero, longer than a day, which no wait needs and which a deadline on the
// clock might not hold).
void parseTimeout(const char* name, const char* value, std::chrono::nanoseconds& timeout) {
    if (!value)
        return;
    constexpr int64_t kLongest = 86'400; // seconds
    constexpr int64_t kPerSecond = 1'000'000'000;
    std::string_view text(value);
    std::size_t point = text.find('.');
    std::string_view whole = text.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    bool valid = allDigits(whole) && (point == std::string_view::npos || allDigits(fraction));
    int64_t seconds = 0;
    for (std::size_t i = 0; valid && i < whole.size(); ++i) {
        seconds = seconds * 10 + (whole[i] - '0');
        valid = seconds <= kLongest;
    }
    int64_t nanoseconds = seconds * kPerSecond;
    int64_t place = kPerSecond;
    for (std::size_t i = 0; valid && i < fraction.size() && place > 1; ++i) {
        place /= 10;
        nanoseconds += (fraction[i] - '0') * place;
    }
    if (!valid || nanoseconds <= 0 || nanoseconds > kLongest * kPerSecond) {
        NSLog("AppKit: %s=\"%s\" is not a positive number of seconds, at most 86400; ignoring it", name,
              ns::printable(value).c_str());
        return;
    }
    timeout = std::chrono::nanoseconds(nanoseconds);
}

} // namespace

Settings parseSettings(const SettingsInput& input) {
    Settings result;
    if (const char* value = input.backend)
        result.backendName = value;
    if (const char* value = input.snapshot)
        result.snapshotPath = value;
    if (const char* value = input.exitAfterFrames) {
        // Digits alone, nothing around them: white space and signs are refused wherever they are, and an
        // empty value is no number either.
        bool digits = allDigits(value);
        errno = 0;
        long frames = digits ? std::strtol(value, nullptr, 10) : 0;
        if (!digits || errno != 0 || frames <= 0)
            NSLog("AppKit: APPKIT_EXIT_AFTER_FRAMES=\"%s\" is not a positive whole number; ignoring it",
                  ns::printable(value).c_str());
        else
            result.exitAfterFrames = frames;
    }
    parseTimeout("APPKIT_CONNECT_TIMEOUT", input.connectTimeout, result.connectTimeout);
    parseTimeout("APPKIT_CONFIGURE_TIMEOUT", input.configureTimeout, result.configureTimeout);
    parseTimeout("APPKIT_SIGNAL_EXIT_TIMEOUT", input.signalExitTimeout, result.signalExitTimeout);
    return result;
}

Settings settingsFromEnvironment() {
    Settings result =
        parseSettings({std::getenv("APPKIT_BACKEND"), std::getenv("APPKIT_SNAPSHOT"),
                       std::getenv("APPKIT_EXIT_AFTER_FRAMES"), std::getenv("APPKIT_CONNECT_TIMEOUT"),
                       std::getenv("APPKIT_CONFIGURE_TIMEOUT"), std::getenv("APPKIT_SIGNAL_EXIT_TIMEOUT")});
    if (const char* value = std::getenv("WAYLAND_DISPLAY"))
        result.waylandDisplay = value;
    if (const char* value = std::getenv("WAYLAND_SOCKET"))
        result.waylandSocket = value;
    if (const char* value = std::getenv("DISPLAY"))
        result.x11Display = value;
    if (const char* value = std::getenv("XDG_ACTIVATION_TOKEN"))
        result.activationToken = ns::printable(value);
    if (const char* value = std::getenv("DESKTOP_STARTUP_ID"))
        result.startupId = ns::printable(value);
    unsetenv("XDG_ACTIVATION_TOKEN");
    unsetenv("DESKTOP_STARTUP_ID");
    return result;
}

} // namespace appkit
