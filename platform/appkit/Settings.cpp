#include "Settings.h"

#include <Foundation/NSLog.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace appkit {

Settings parseSettings(const SettingsInput& input) {
    Settings result;
    if (const char* value = input.backend; value && *value) {
        result.backendName = value;
        if (std::strcmp(value, "wayland") == 0)
            result.backend = Settings::BackendChoice::Wayland;
        else if (std::strcmp(value, "x11") == 0)
            result.backend = Settings::BackendChoice::X11;
        else if (std::strcmp(value, "offscreen") == 0)
            result.backend = Settings::BackendChoice::Offscreen;
        else
            result.backend = Settings::BackendChoice::Unknown;
    }
    if (const char* value = input.snapshot)
        result.snapshotPath = value;
    if (const char* value = input.exitAfterFrames; value && *value) {
        char* end = nullptr;
        errno = 0;
        long frames = std::strtol(value, &end, 10);
        if (errno != 0 || *end != '\0' || frames <= 0)
            NSLog("AppKit: APPKIT_EXIT_AFTER_FRAMES=\"%s\" is not a positive whole number; ignoring it",
                  ns::printable(value).c_str());
        else
            result.exitAfterFrames = frames;
    }
    return result;
}

const Settings& settings() {
    static const Settings instance =
        parseSettings({std::getenv("APPKIT_BACKEND"), std::getenv("APPKIT_SNAPSHOT"),
                       std::getenv("APPKIT_EXIT_AFTER_FRAMES")});
    return instance;
}

} // namespace appkit
