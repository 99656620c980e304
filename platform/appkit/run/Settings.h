#pragma once
// The platform's settings, read from the environment each time a platform starts:
//   APPKIT_BACKEND            the backend's name (see Platform.h's table); a name that is not there names a
//                             backend that cannot be had
//   APPKIT_SNAPSHOT           a PNG path; the key window's last presented frame is written there
//                             when the run ends
//   APPKIT_EXIT_AFTER_FRAMES  N > 0; the application terminates once its key window has presented N frames
//   APPKIT_CONNECT_TIMEOUT    seconds > 0 (default 5); how long a display (an X server, a Wayland
//                             compositor) that accepted the connection may take to answer it
//   APPKIT_CONFIGURE_TIMEOUT  seconds > 0 (default 10); how long showing a Wayland window waits for the
//                             compositor's first configure
//   APPKIT_SIGNAL_EXIT_TIMEOUT
//                             seconds > 0 (default 2); how much of the main thread's own time SIGINT or
//                             SIGTERM has to end the program in order (see SignalWatchdog.h)
// Seconds are written in digits, with a fraction after a point if need be ("0.5"), at most a day. A bad
// APPKIT_EXIT_AFTER_FRAMES or timeout gets a log line and the default. What a bad backend does is the
// platform's start-up's to decide (see Platform.h); what an unwritable snapshot does, the application's
// (see FrameTap.h).

#include <chrono>
#include <string>

namespace appkit {

struct Settings {
    std::string backendName; // APPKIT_BACKEND as given; empty: chosen from the displays named
    std::string snapshotPath;
    long exitAfterFrames = 0; // 0: never
    // Where the window systems are: WAYLAND_DISPLAY and DISPLAY as given (empty: not named), and
    // WAYLAND_SOCKET, a connection to a compositor that a launcher handed over as a descriptor (libwayland
    // takes it out of the environment when it connects).
    std::string waylandDisplay;
    std::string waylandSocket;
    std::string x11Display;
    // What a launcher handed the program so that its first window may take the focus and the launcher
    // may stop showing that it is starting: XDG_ACTIVATION_TOKEN (Wayland) and DESKTOP_STARTUP_ID (X11),
    // made printable: both go back as UTF-8, and a token of other bytes is none that the peer gave out.
    std::string activationToken;
    std::string startupId;
    // Waits for a server that may never answer, and the signal watchdog's limit.
    std::chrono::nanoseconds connectTimeout = kDefaultConnectTimeout;
    std::chrono::nanoseconds configureTimeout = kDefaultConfigureTimeout;
    std::chrono::nanoseconds signalExitTimeout = kDefaultSignalExitTimeout;

    // Far longer than any server takes to answer on a loaded machine, short enough that a hung one is
    // reported.
    static constexpr std::chrono::seconds kDefaultConnectTimeout{5};
    static constexpr std::chrono::seconds kDefaultConfigureTimeout{10};
    static constexpr std::chrono::seconds kDefaultSignalExitTimeout{2};
};

// A timeout as a log line gives it: in seconds, as few digits as it needs ("10", "0.25").
inline double seconds(std::chrono::nanoseconds timeout) {
    return std::chrono::duration<double>(timeout).count();
}

// The settings the environment gives now. The launcher's tokens are taken out of the environment as
// they are read, so that a program started from this one does not inherit them (and before any thread
// starts, since changing the environment is not thread-safe).
Settings settingsFromEnvironment();

// The variables' values as given (nullptr: unset), and the settings they make. Log lines for what is
// not used go out here.
struct SettingsInput {
    const char* backend = nullptr;
    const char* snapshot = nullptr;
    const char* exitAfterFrames = nullptr;
    const char* connectTimeout = nullptr;
    const char* configureTimeout = nullptr;
    const char* signalExitTimeout = nullptr;
};
Settings parseSettings(const SettingsInput& input);

} // namespace appkit
