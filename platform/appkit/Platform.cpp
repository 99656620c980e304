#include "Platform.h"
#include "Internals.h"
#include "Settings.h"
#include "Snapshot.h"

#include <AppKit/NSApplication.h>
#include <AppKit/NSWindow.h>
#include <Foundation/NSLog.h>
#include <Foundation/RunLoop.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace appkit {

namespace {

// Ends the process before anything is shown: what it was asked to use cannot be had. The log says why.
[[noreturn]] void endAtStartUp() {
    std::exit(1);
}

bool named(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
}

Platform waylandPlatform(std::unique_ptr<WindowSystem> wayland) {
    std::unique_ptr<ContextProvider> egl = createWaylandContextProvider(*wayland);
    return {std::move(wayland), std::move(egl)};
}

Platform x11Platform() {
    std::unique_ptr<WindowSystem> x11 = createX11WindowSystem();
    if (!x11)
        endAtStartUp();
    std::unique_ptr<ContextProvider> glx = createGlxContextProvider(*x11);
    return {std::move(x11), std::move(glx)};
}

Platform choosePlatform() {
    const Settings& chosen = settings();
    switch (chosen.backend) {
    case Settings::BackendChoice::Offscreen:
        return {createOffscreenWindowSystem(), createOffscreenContextProvider()};
    case Settings::BackendChoice::Unknown:
        NSLog("AppKit: APPKIT_BACKEND=\"%s\" names no backend; the backends are wayland, x11 and offscreen",
              ns::printable(chosen.backendName).c_str());
        endAtStartUp();
    case Settings::BackendChoice::Wayland:
        if (std::unique_ptr<WindowSystem> wayland = createWaylandWindowSystem())
            return waylandPlatform(std::move(wayland));
        endAtStartUp();
    case Settings::BackendChoice::X11:
        return x11Platform();
    case Settings::BackendChoice::Automatic:
        break;
    }
    if (named("WAYLAND_DISPLAY")) {
        if (std::unique_ptr<WindowSystem> wayland = createWaylandWindowSystem())
            return waylandPlatform(std::move(wayland));
        if (!named("DISPLAY"))
            endAtStartUp();
        NSLog("AppKit: the Wayland compositor cannot be had; windows go to the X display \"%s\"",
              std::getenv("DISPLAY"));
        return x11Platform();
    }
    if (named("DISPLAY"))
        return x11Platform();
    NSLog("AppKit: no display is named (neither WAYLAND_DISPLAY nor DISPLAY is set); windows are rendered "
          "offscreen");
    return {createOffscreenWindowSystem(), createOffscreenContextProvider()};
}

struct Observer {
    FrameObserver callback;
    void* context;
};

std::vector<Observer>& observers() {
    static std::vector<Observer> list;
    return list;
}

// APPKIT_EXIT_AFTER_FRAMES: counts the key window's frames and, at the limit, has the application
// terminate at the run loop's next safe point.
void countFrame(void*, const PresentedFrame& frame) {
    static long presented = 0;
    if (!frame.window || !frame.window->isKeyWindow() || ++presented != settings().exitAfterFrames)
        return;
    ns::RunLoop::current().performAtSafePoint(
        [](void*) {
            if (NSApp)
                NSApp->terminate(nil);
        },
        nullptr);
}

// What the platform does once per process, before the first window: the backends are chosen, settings
// that cannot work end the process here, and the settings' frame observers are put in place.
Platform* startPlatform() {
    auto* chosen = new Platform(choosePlatform());
    const Settings& chosenSettings = settings();
    if (!prepareSnapshot(chosenSettings.snapshotPath))
        endAtStartUp();
    if (!chosenSettings.snapshotPath.empty()) {
        chosen->contexts->keepPresentedFrames();
        addFrameObserver(&keepSnapshotFrame, nullptr);
    }
    if (chosenSettings.exitAfterFrames > 0)
        addFrameObserver(&countFrame, nullptr);
    return chosen;
}

} // namespace

Platform& platform() {
    // Lives as long as the process: windows and contexts may be released as late as exit.
    static Platform* instance = startPlatform();
    return *instance;
}

void addFrameObserver(FrameObserver observer, void* context) {
    observers().push_back({observer, context});
}

void removeFrameObserver(FrameObserver observer, void* context) {
    std::erase_if(observers(),
                  [&](const Observer& o) { return o.callback == observer && o.context == context; });
}

void framePresented(const PresentedFrame& frame) {
    // By index: an observer may add or remove observers.
    for (std::size_t i = 0; i < observers().size(); ++i)
        observers()[i].callback(observers()[i].context, frame);
}

void PlatformDeleter::operator()(PlatformWindow* object) const {
    delete object;
}
void PlatformDeleter::operator()(PlatformPixelFormat* object) const {
    delete object;
}
void PlatformDeleter::operator()(PlatformContext* object) const {
    delete object;
}
void PlatformDeleter::operator()(WindowEventRelay* object) const {
    delete object;
}

} // namespace appkit
