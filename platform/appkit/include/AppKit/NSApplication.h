#pragma once
// The application: one per process, reachable as NSApp. `run` is the event loop over window-system
// events and timers; terminating stops it, so that `run` returns and the caller's teardown runs.

#include <Foundation/Foundation.h>
#include <Foundation/Ref.h>

#include <vector>

class NSApplication;
class NSWindow;

namespace appkit {
struct WindowBackground;
} // namespace appkit

class NSNotification : public NSObject {
    NS_OBJECT_BASE(NSNotification, NSObject)

public:
    NSNotification* initWithName(NSString* name, NSObject* object);
    NSString* name() const { return _name.get(); }
    NSObject* object() const { return _object.get(); }

private:
    ns::Ref<NSString> _name;
    ns::Ref<NSObject> _object;
};

// What an application's delegate may answer; every method is optional.
class NSApplicationDelegate {
public:
    virtual void applicationDidFinishLaunching(NSNotification* notification) { (void)notification; }
    virtual BOOL applicationShouldTerminateAfterLastWindowClosed(NSApplication* sender) {
        (void)sender;
        return NO;
    }
    virtual void applicationWillTerminate(NSNotification* notification) { (void)notification; }

protected:
    ~NSApplicationDelegate() = default;
};

class NSApplication : public NSObject {
    NS_OBJECT(NSApplication, NSObject)

public:
    // Creates the one application object on first use.
    static NSApplication* sharedApplication();

    // The application does not own its delegate.
    void setDelegate(NSApplicationDelegate* delegate) { _delegate = delegate; }
    NSApplicationDelegate* delegate() const { return _delegate; }
    void activateIgnoringOtherApps(BOOL flag);
    // Starts the run (the platform, and what the settings ask of the run: a run that cannot have them
    // ends the process here), sends applicationDidFinishLaunching: the first time, then runs the event
    // loop until stopped.
    void run();
    // Stops the event loop so that run() returns; the snapshot, if one was asked for, is written then.
    void terminate(NSObject* sender);
    // Stops the event loop without terminating.
    void stop(NSObject* sender);

    NSWindow* keyWindow() const;

private:
    friend class NSWindow; // windows coming, going, focused, seen, presenting frames

    void addWindow(NSWindow* window);
    void removeWindow(NSWindow* window);
    void windowDidClose(NSWindow* window);
    // Whether any of the application's windows holds `holds`.
    bool anyWindow(bool (NSWindow::*holds)() const) const;
    // The window took the focus (it is key from now on) or lost it (it stays key until another takes it).
    void focusChanged(NSWindow* window, bool focused);
    // The window is no longer key, if it was: it closed, its window system destroyed it, or it went.
    void windowResignedKey(NSWindow* window);
    // A window came on screen or went, or can be seen or not now: resting follows the windows.
    void windowVisibilityChanged();
    // A window's frame is about to go out: drawn by the context that is current (`background` nullptr;
    // 0 × 0 when no context that is current drew it) or its background of one colour.
    void windowDrewFrame(NSWindow* window, int width, int height, const appkit::WindowBackground* background);
    // A window's frame went out to its drawable.
    void windowPresentedFrame(NSWindow* window, int width, int height);

    NSApplicationDelegate* _delegate; // borrowed
    std::vector<NSWindow*> _windows;  // borrowed: windows remove themselves when they go
    NSWindow* _keyWindow;             // one of them, or nil
    BOOL _launched;
    BOOL _terminateRequested;
};

// The shared application (nil until sharedApplication has been called).
extern NSApplication* NSApp;

// Creates the application, loads the application's bundle, runs and returns an exit status.
int NSApplicationMain(int argc, char** argv);
