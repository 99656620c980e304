#include "Platform.h"

#include <AppKit/PlatformHandle.h>
#include <Foundation/NSLog.h>
#include <Foundation/Program.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace appkit {

namespace {

// A backend: a window system and the context provider made for its windows.
struct Backend {
    const char* name; // as APPKIT_BACKEND names it
    std::unique_ptr<WindowSystem> (*connect)(const Settings& settings);
    std::unique_ptr<ContextProvider> (*createContexts)(WindowSystem& windowSystem);
};

// Every backend built in.
constexpr Backend kBackends[] = {
    {"wayland", &connectWayland, &createWaylandContexts},
    {"x11", &connectX11, &createGlxContexts},
    {"offscreen", &connectOffscreen, &createOffscreenContexts},
};

const Backend* backendNamed(const std::string& name) {
    for (const Backend& backend : kBackends)
        if (name == backend.name)
            return &backend;
    return nullptr;
}

// The window system and the backend it belongs to, as the settings choose them; a null window system
// when the one asked for or implied cannot be had (its log line said why).
std::pair<const Backend*, std::unique_ptr<WindowSystem>> connect(const Settings& settings) {
    auto attempt = [&](const Backend* backend) {
        return std::make_pair(backend, backend->connect(settings));
    };
    if (!settings.backendName.empty()) {
        if (const Backend* named = backendNamed(settings.backendName))
            return attempt(named);
        std::string names;
        for (std::size_t i = 0; i < std::size(kBackends); ++i)
            names += std::string(i == 0                          ? ""
                                 : i + 1 == std::size(kBackends) ? " and "
                                                                 : ", ") +
                     kBackends[i].name;
        NSLog("AppKit: APPKIT_BACKEND=\"%s\" names no backend; the backends are %s",
              ns::printable(settings.backendName).c_str(), names.c_str());
        return {nullptr, nullptr};
    }
    if (!settings.waylandDisplay.empty() || !settings.waylandSocket.empty()) {
        auto wayland = attempt(backendNamed("wayland"));
        if (wayland.second || settings.x11Display.empty())
            return wayland;
        NSLog("AppKit: the Wayland compositor cannot be had; windows go to the X display \"%s\"",
              ns::printable(settings.x11Display).c_str());
        return attempt(backendNamed("x11"));
    }
    if (!settings.x11Display.empty())
        return attempt(backendNamed("x11"));
    // Nobody could see a window: drawing offscreen is for runs that end by themselves with what they
    // asked for, and for those that ask for it by name.
    if (!settings.snapshotPath.empty() || settings.exitAfterFrames > 0) {
        NSLog("AppKit: no display is named (neither WAYLAND_DISPLAY nor DISPLAY is set); windows are "
              "rendered offscreen");
        return attempt(backendNamed("offscreen"));
    }
    NSLog("AppKit: no display is named: set WAYLAND_DISPLAY or DISPLAY to the display to show windows on, "
          "or APPKIT_BACKEND=offscreen to draw them offscreen");
    return {nullptr, nullptr};
}

// The running platform. It lives until it is ended, or as long as the process: windows and contexts
// may be released as late as exit, so nothing tears it down then.
Platform* gRunning = nullptr;

} // namespace

std::unique_ptr<Platform> startPlatform(const Settings& settings) {
    // Before the window system's socket and the driver's files take descriptors.
    ns::guardStandardStreams();
    auto [backend, windowSystem] = connect(settings);
    if (!windowSystem)
        return nullptr;
    auto started = std::make_unique<Platform>();
    started->settings = settings;
    started->windowSystem = std::move(windowSystem);
    started->contexts = backend->createContexts(*started->windowSystem);
    return started;
}

Platform* ensurePlatform() {
    if (!gRunning)
        gRunning = startPlatform(settingsFromEnvironment()).release();
    return gRunning;
}

Platform& platform() {
    // Asked for before any start, a platform is started as ensurePlatform would; one that cannot start
    // then is a fault of the caller's, which was to start it first and see.
    Platform* running = ensurePlatform();
    if (!running) {
        NSLog("AppKit: the platform was needed and none could start");
        std::abort();
    }
    return *running;
}

Platform* runningPlatform() {
    return gRunning;
}

void endPlatform() {
    deleteReleasedPlatformWindows(); // theirs is the window system that ends
    delete std::exchange(gRunning, nullptr);
}

void replacePlatform(std::unique_ptr<Platform> started) {
    endPlatform();
    gRunning = started.release();
}

// A PlatformWindow's is WindowInput.cpp's, beside its deletion at the safe point.
void PlatformDeleter::operator()(PlatformPixelFormat* object) const {
    delete object;
}
void PlatformDeleter::operator()(PlatformContext* object) const {
    delete object;
}

} // namespace appkit
