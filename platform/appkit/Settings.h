#pragma once
// The platform's environment settings, read once:
//   APPKIT_BACKEND            x11 | offscreen
//   APPKIT_SNAPSHOT           a PNG path; the key window's last presented frame is written there
//                             when the application terminates
//   APPKIT_EXIT_AFTER_FRAMES  N > 0; the application terminates once its key window has presented N frames
// A bad value gets a log line and the default.

#include <string>

namespace appkit {

struct Settings {
    enum class BackendChoice { Automatic, X11, Offscreen };
    BackendChoice backend = BackendChoice::Automatic;
    std::string snapshotPath;
    long exitAfterFrames = 0; // 0: never
};

const Settings& settings();

} // namespace appkit
