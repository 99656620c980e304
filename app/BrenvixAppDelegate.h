#pragma once
// Start-up and teardown: the window, the pixel format, the view and the frame timer.

#include <AppKit/AppKit.h>

class BrenvixView;

// A pixel format, autoreleased: the preferred one, else a minimal one, else nil.
NSOpenGLPixelFormat* BrenvixChoosePixelFormat();

class BrenvixAppDelegate : public NSObject, public NSApplicationDelegate {
    NS_OBJECT(BrenvixAppDelegate, NSObject)

public:
    void applicationDidFinishLaunching(NSNotification* notification) override;
    BOOL applicationShouldTerminateAfterLastWindowClosed(NSApplication* sender) override;

    // For tests.
    NSWindow* window() const { return _window; }
    BrenvixView* glView() const { return _glView; }
    NSTimer* timer() const { return _timer; }

protected:
    void dealloc() override;

private:
    NSWindow* _window;
    BrenvixView* _glView;
    NSTimer* _timer;
};
