#include "Platform.h"
#include "RunPolicies.h"
#include "Seams.h"
#include "SignalWatchdog.h"
#include "StandardOptions.h"
#include "WindowInput.h"

#include <AppKit/NSApplication.h>
#include <AppKit/NSWindow.h>

#include <Foundation/NSLog.h>
#include <Foundation/RunLoop.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>

NSApplication* NSApp = nil;

namespace {

volatile std::sig_atomic_t gTerminationSignal = 0;

// A termination signal ends the application in order, from the run loop; the watchdog ends the process
// if it cannot (see SignalWatchdog.h).
void onTerminationSignal(int signal) {
    gTerminationSignal = signal;
    appkit::SignalWatchdog::signalled(signal);
    ns::RunLoop::wakeUpFromSignal();
}

void onWakeUp(void*) {
    if (gTerminationSignal != 0 && NSApp) {
        gTerminationSignal = 0;
        NSApp->terminate(nil);
    }
}

} // namespace

NSNotification* NSNotification::initWithName(NSString* name, NSObject* object) {
    _name = name;
    _object = object;
    return this;
}

NSApplication* NSApplication::sharedApplication() {
    if (!NSApp) {
        appkit::answerStandardOptions(); // --help and --version end the program here
        // A desktop program whose standard error or output goes to a pipe that closes (`| head`) loses
        // what it writes there from then on; it is not killed for it.
        std::signal(SIGPIPE, SIG_IGN);
        NSApp = alloc()->init();
    }
    return NSApp;
}

void NSApplication::activateIgnoringOtherApps(BOOL) {}

void NSApplication::run() {
    // The window system is connected to the run loop before anything is shown, and what the settings
    // ask of the run is checked before any window.
    appkit::Platform& running = appkit::platform();
    policies();
    ns::RunLoop& loop = ns::RunLoop::current();
    loop.setWakeUpCallback(&onWakeUp, nullptr);
    appkit::SignalWatchdog::watchMainThread(running.settings.signalExitTimeout);
    struct sigaction action = {};
    action.sa_handler = &onTerminationSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction oldInt;
    struct sigaction oldTerm;
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);

    if (!_launched) {
        _launched = YES;
        ns::AutoreleasePoolScope pool;
        NSNotification* notification = autorelease(NSNotification::alloc()->initWithName(
            NSString::stringWithUTF8String("NSApplicationDidFinishLaunchingNotification"), this));
        if (_delegate)
            _delegate->applicationDidFinishLaunching(notification);
        // A run that waits for frames would wait for ever with no window that can present one.
        appkit::FrameTap& tap = *policies().tap;
        if (tap.waitsForFrames() && !anyWindow(&NSWindow::canPresent)) {
            tap.failRun("no window can present a frame");
            terminate(nil);
        }
    }
    loop.run(); // a terminate during launch has asked it to stop already: it returns at once
    // The windows let go of in the run's last callout, once it has returned.
    appkit::deleteReleasedPlatformWindows();
    // The run has ended: the last frame that went out is the snapshot.
    if (_terminateRequested)
        policies().tap->writeSnapshot();
    _terminateRequested = NO;

    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    loop.setWakeUpCallback(nullptr, nullptr);
}

void NSApplication::terminate(NSObject*) {
    if (_terminateRequested)
        return;
    _terminateRequested = YES;
    if (_delegate) {
        ns::AutoreleasePoolScope pool;
        _delegate->applicationWillTerminate(autorelease(NSNotification::alloc()->initWithName(
            NSString::stringWithUTF8String("NSApplicationWillTerminateNotification"), this)));
    }
    ns::RunLoop::current().stop();
}

void NSApplication::stop(NSObject*) {
    ns::RunLoop::current().stop();
}

NSWindow* NSApplication::keyWindow() const {
    return _keyWindow;
}

void NSApplication::addWindow(NSWindow* window) {
    _windows.push_back(window);
}

void NSApplication::removeWindow(NSWindow* window) {
    std::erase(_windows, window);
    windowResignedKey(window);
}

bool NSApplication::anyWindow(bool (NSWindow::*holds)() const) const {
    return std::any_of(_windows.begin(), _windows.end(), [holds](NSWindow* w) { return (w->*holds)(); });
}

void NSApplication::windowDidClose(NSWindow*) {
    if (anyWindow(&NSWindow::isVisible) || !_delegate)
        return;
    if (_delegate->applicationShouldTerminateAfterLastWindowClosed(this))
        terminate(nil);
}

void NSApplication::focusChanged(NSWindow* window, bool focused) {
    // The key window stays key until another of the application's windows takes the focus.
    if (focused && std::find(_windows.begin(), _windows.end(), window) != _windows.end())
        _keyWindow = window;
}

void NSApplication::windowResignedKey(NSWindow* window) {
    if (_keyWindow == window)
        _keyWindow = nil;
}

void NSApplication::windowVisibilityChanged() {
    bool anyOnScreen = anyWindow(&NSWindow::isVisible);
    // With no run under way and nothing on screen, there is nothing to rest from.
    if (!_policies && !anyOnScreen)
        return;
    policies().resting.windowsChanged(anyOnScreen, anyWindow(&NSWindow::canBeSeen));
}

void NSApplication::windowDrewFrame(NSWindow* window, int width, int height,
                                    const appkit::WindowBackground* background) {
    // Only the key window's frames are the run's: another window's leaves the key window's frame drawn
    // and not yet presented (kept for the compositor, say) as it is.
    if (!window->isKeyWindow())
        return;
    appkit::FrameTap& tap = *policies().tap;
    if (background)
        tap.backgroundDrawn(window, width, height, *background);
    else
        tap.frameDrawn(window, width, height);
}

void NSApplication::windowPresentedFrame(NSWindow* window, int width, int height) {
    if (!policies().tap->framePresented(window->isKeyWindow() ? window : nullptr, width, height))
        return;
    // The frames asked for went out: the run ends, in order, once the present has returned.
    ns::RunLoop::current().performAtSafePoint(
        [](void*) {
            if (NSApp)
                NSApp->terminate(nil);
        },
        nullptr);
}

appkit::RunPolicies& NSApplication::policies() {
    if (!_policies) {
        const appkit::Settings& settings = appkit::platform().settings;
        std::unique_ptr<appkit::FrameTap> tap = appkit::FrameTap::create(settings);
        // What the run was asked to write cannot be written: it ends before anything is shown.
        if (!tap)
            std::exit(1);
        // A scripted run draws every frame, seen or not.
        bool mayRest = settings.snapshotPath.empty() && settings.exitAfterFrames == 0;
        _policies.reset(new appkit::RunPolicies(std::move(tap), mayRest));
    }
    return *_policies;
}

namespace appkit {

class ApplicationSeams {
public:
    static void endRun() {
        if (NSApp)
            NSApp->_policies.reset();
    }
    static void allowResting(bool allowed) {
        if (NSApp)
            NSApp->policies().resting.setAllowed(allowed);
    }
};

void seams::allowResting(bool allowed) {
    ApplicationSeams::allowResting(allowed);
}

void seams::endRun() {
    ApplicationSeams::endRun();
    endPlatform();
}

void PlatformDeleter::operator()(RunPolicies* object) const {
    delete object;
}

} // namespace appkit
