/*
 * Turns environment variables into a Settings value. settingsFromEnvironment hands three of them
 * to parseSettings, which looks only at its input, then adds the displays and launch tokens
 * itself. A variable that is unset leaves its field at the default.
 */
#include "Settings.h"

#include <Foundation/NSLog.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace appkit {

Settings parseSettings(const SettingsInput& input) {
    Settings result;
    if (const char* value = input.backend)
        result.backendName = value;
    if (const char* value = input.snapshot)
        result.snapshotPath = value;
    if (const char* value = input.exitAfterFrames) {
        // Digits alone, nothing around them: white space and signs are refused wherever they are, and an
        // empty value is no number either.
        std::string_view text(value);
        // strtol alone would take " 5", "+5" or "5x"; this test refuses all three.
        bool digits = !text.empty() &&
                      std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
        // strtol reports overflow through errno and never clears it, so a stale value would refuse
        // a good number.
        errno = 0;
        long frames = digits ? std::strtol(value, nullptr, 10) : 0;
        if (!digits || errno != 0 || frames <= 0)
            NSLog("AppKit: APPKIT_EXIT_AFTER_FRAMES=\"%s\" is not a positive whole number; ignoring it",
                  ns::printable(value).c_str());
        else
            result.exitAfterFrames = frames;
    }
    return result;
}

Settings settingsFromEnvironment() {
    Settings result = parseSettings({std::getenv("APPKIT_BACKEND"), std::getenv("APPKIT_SNAPSHOT"),
                                     std::getenv("APPKIT_EXIT_AFTER_FRAMES")});
    if (const char* value = std::getenv("WAYLAND_DISPLAY"))
        result.waylandDisplay = value;
    if (const char* value = std::getenv("DISPLAY"))
        result.x11Display = value;
    if (const char* value = std::getenv("XDG_ACTIVATION_TOKEN"))
        result.activationToken = value;
    if (const char* value = std::getenv("DESKTOP_STARTUP_ID"))
        result.startupId = value;
    // Only after the copies above, since getenv's pointers lead into the environment. A second
    // call finds both tokens empty unless they were set again.
    unsetenv("XDG_ACTIVATION_TOKEN");
    unsetenv("DESKTOP_STARTUP_ID");
    return result;
}

} // namespace appkit
