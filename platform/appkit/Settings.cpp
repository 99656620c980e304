#include "Settings.h"

#include <Foundation/NSLog.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace appkit {

namespace {

Settings readSettings() {
    Settings result;
    if (const char* value = std::getenv("APPKIT_BACKEND"); value && *value) {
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
    if (const char* value = std::getenv("APPKIT_SNAPSHOT"))
        result.snapshotPath = value;
    if (const char* value = std::getenv("APPKIT_EXIT_AFTER_FRAMES"); value && *value) {
        char* end = nullptr;
        errno = 0;
        long frames = std::strtol(value, &end, 10);
        if (errno != 0 || *end != '\0' || frames <= 0)
            NSLog("AppKit: APPKIT_EXIT_AFTER_FRAMES=\"%s\" is not a positive whole number; ignoring it",
                  value);
        else
            result.exitAfterFrames = frames;
    }
    return result;
}

} // namespace

const Settings& settings() {
    static const Settings instance = readSettings();
    return instance;
}

} // namespace appkit
