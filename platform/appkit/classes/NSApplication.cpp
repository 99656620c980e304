#include "ExitStatus.h"
#include "Platform.h"
#include "RunPolicies.h"
#include "SignalWatchdog.h"
#include "StandardOptions.h"
#include "WindowInput.h"

#include <AppKit/NSApplication.h>
#include <AppKit/NSWindow.h>

#include <Foundation/RunLoop.h>

#include <algorithm>
#include <optional>
#include <utility>

NSApplication* NSApp = nil;

NSNotification* NSNotification::initWithName(NSString* name, NSObject* object) {
    _name = name;
    _object = object;
    return this;
}

NSApplication* NSApplication::sharedApplication() {
    if (!NSApp) {
        // The process's start, the program's first call into the platform: --help and --version are its
        // whole run, and end it here (see ExitStatus.h for every way a run ends).
        if (std::optional<int> answered = appkit::answerStandardOptions())
            appkit::ExitStatus::endAtStart(*answered);
        appkit::ignoreBrokenPipes();
        NSApp = alloc()->init();
    }
    return NSApp;
}

void NSApplication::activateIgnoringOtherApps(BOOL) {}

void NSApplication::run() {
    // The run's start: the window system is connected to the run loop and what the settings ask of the
    // run is checked, before anything is shown. A run that cannot have them ends here, with status 1 (the
    // log said why).
    appkit::Platform* platform = appkit::ensurePlatform();
    appkit::RunPolicies* policies = platform ? appkit::RunPolicies::ensure() : nullptr;
    if (!policies)
        appkit::ExitStatus::endAtStart(1);
    appkit::TerminationSignals signals(
        [] {
            if (NSApp)
                NSApp->terminate(nil);
        },
        platform->settings.signalExitTimeout);

    if (!_launched) {
        _launched = YES;
        ns::AutoreleasePoolScope pool;
        NSNotification* notification = autorelease(NSNotification::alloc()->initWithName(
            NSString::stringWithUTF8String("NSApplicationDidFinishLaunchingNotification"), this));
        if (_delegate)
            _delegate->applicationDidFinishLaunching(notification);
        // A run that waits for frames would wait for ever with no window that can present one.
        if (!policies->launched(anyWindow(&NSWindow::canPresent))) {
            appkit::ExitStatus::runFailed();
            terminate(nil);
        }
    }
    // A terminate during launch has asked the loop to stop already: it returns at once.
    ns::RunLoop::current().run();
    // The windows let go of in the run's last callout, once it has returned.
    appkit::deleteReleasedPlatformWindows();
    // The run has ended: the last frame that went out is the snapshot, and a run that failed fails the
    // process once the program's teardown has run.
    if (std::exchange(_terminateRequested, NO) && !policies->ended())
        appkit::ExitStatus::runFailed();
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
    appkit::RunPolicies* policies =
        anyOnScreen ? appkit::RunPolicies::ensure() : appkit::RunPolicies::current();
    if (policies)
        policies->resting.windowsChanged(anyOnScreen, anyWindow(&NSWindow::canBeSeen));
}

void NSApplication::windowDrewFrame(NSWindow* window, int width, int height,
                                    const appkit::WindowBackground* background) {
    // Only the key window's frames are the run's: another window's leaves the key window's frame drawn
    // and not yet presented (kept for the compositor, say) as it is.
    if (!window->isKeyWindow())
        return;
    appkit::RunPolicies* policies = appkit::RunPolicies::ensure();
    if (!policies)
        return;
    if (background)
        policies->tap->backgroundDrawn(window, width, height, *background);
    else
        policies->tap->frameDrawn(window, width, height);
}

void NSApplication::windowPresentedFrame(NSWindow* window, int width, int height) {
    appkit::RunPolicies* policies = appkit::RunPolicies::ensure();
    if (!policies || !policies->tap->framePresented(window->isKeyWindow() ? window : nullptr, width, height))
        return;
    // The frames asked for went out: the run ends, in order, once the present has returned.
    ns::RunLoop::current().performAtSafePoint(
        [](void*) {
            if (NSApp)
                NSApp->terminate(nil);
        },
        nullptr);
}
