#include "Platform.h"

#include <AppKit/NSApplication.h>
#include <AppKit/NSWindow.h>

#include <Foundation/RunLoop.h>

#include <algorithm>
#include <csignal>

NSApplication* NSApp = nil;

namespace {

volatile std::sig_atomic_t gTerminationSignal = 0;

void onTerminationSignal(int signal) {
    gTerminationSignal = signal;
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
    if (!NSApp)
        NSApp = alloc()->init();
    return NSApp;
}

void NSApplication::activateIgnoringOtherApps(BOOL) {}

void NSApplication::run() {
    // The window system is connected to the run loop before anything is shown.
    appkit::platform();
    ns::RunLoop& loop = ns::RunLoop::current();
    loop.setWakeUpCallback(&onWakeUp, nullptr);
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
    }
    loop.run(); // a terminate during launch has asked it to stop already: it returns at once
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
    if (appkit::Platform* running = appkit::runningPlatform())
        running->tap->writeSnapshot();
    ns::RunLoop::current().stop();
}

void NSApplication::stop(NSObject*) {
    ns::RunLoop::current().stop();
}

NSWindow* NSApplication::keyWindow() const {
    for (NSWindow* window : _windows)
        if (window->isKeyWindow())
            return window;
    return nil;
}

void NSApplication::addWindow(NSWindow* window) {
    _windows.push_back(window);
}

void NSApplication::removeWindow(NSWindow* window) {
    std::erase(_windows, window);
}

void NSApplication::windowDidClose(NSWindow*) {
    bool anyVisible =
        std::any_of(_windows.begin(), _windows.end(), [](NSWindow* w) { return w->isVisible(); });
    if (anyVisible || !_delegate)
        return;
    if (_delegate->applicationShouldTerminateAfterLastWindowClosed(this))
        terminate(nil);
}

void NSApplication::focusChanged(NSWindow* window, bool focused) {
    // The key window stays key until another takes the focus.
    if (!focused)
        return;
    for (NSWindow* other : _windows)
        other->_key = other == window;
}
