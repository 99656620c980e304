/*
 * Static forwarders that reach private members of the window, view, OpenGL and application
 * classes, plus the event sink that passes reports to one window. The forwarders keep no state of
 * their own. Those for the application do nothing while NSApp is nil; the others dereference their
 * first argument unchecked, so it must not be null.
 */
#pragma once
// The platform's way into the public classes: each class names its adapter a friend, and only platform
// code includes this header. Programs see none of it.

#include "ContextProvider.h"
#include "WindowSystem.h"

#include <AppKit/NSApplication.h>
#include <AppKit/NSOpenGL.h>
#include <AppKit/NSView.h>
#include <AppKit/NSWindow.h>

namespace appkit {

// Hands the window system's reports to its window; owned by the window (see NSWindow.h).
class WindowEventRelay final : public WindowEvents {
public:
    explicit WindowEventRelay(NSWindow* window) : _window(window) {}
    void didResize(int width, int height) override;
    void didMove(float x, float y) override;
    void needsDisplay() override;
    void closeRequested() override;
    void wasDestroyed() override;
    void focusChanged(bool focused) override;
    void keyCommand(KeyCommand command) override;

private:
    NSWindow* _window; // borrowed: the window owns this
};

class NSWindowInternals {
public:
    // The window keeps ownership: the pointer must not be deleted or outlive what the window
    // holds.
    static PlatformWindow* platformWindow(NSWindow* window) { return window->_platformWindow.get(); }
    static void didResize(NSWindow* window, int width, int height) { window->didResize(width, height); }
    static void didMove(NSWindow* window, float x, float y) { window->didMove(x, y); }
    static void needsDisplay(NSWindow* window) { window->needsDisplay(); }
    static void wasDestroyed(NSWindow* window) { window->wasDestroyed(); }
    static void focusChanged(NSWindow* window, bool focused) { window->focusChanged(focused); }
    // Sets this window's flag alone; NSApplication::focusChanged is what clears the flag on the
    // other listed windows.
    static void setKey(NSWindow* window, bool key) { window->_key = key; }
};

class NSViewInternals {
public:
    static void moveToWindow(NSView* view, NSWindow* window) { view->moveToWindow(window); }
    static NSOpenGLContext* attachedContext(NSView* view) { return view->_attachedContext; }
    static void setAttachedContext(NSView* view, NSOpenGLContext* context) {
        view->_attachedContext = context;
    }
};

class NSOpenGLInternals {
public:
    static PlatformPixelFormat* platformFormat(NSOpenGLPixelFormat* format) {
        return format->_platformFormat.get();
    }
    static void viewWindowChanged(NSOpenGLContext* context) { context->viewWindowChanged(); }
};

class NSApplicationInternals {
public:
    // The list does not check for duplicates, so a window added twice is listed twice until
    // removeWindow erases both entries.
    static void addWindow(NSWindow* window) {
        if (NSApp)
            NSApp->addWindow(window);
    }
    static void removeWindow(NSWindow* window) {
        if (NSApp)
            NSApp->removeWindow(window);
    }
    // The application looks at the windows still listed, not at this one, so the closed window
    // must already be invisible or removed, or it counts as open.
    static void windowDidClose(NSWindow* window) {
        if (NSApp)
            NSApp->windowDidClose(window);
    }
    // A loss of focus changes no key flag; only a gain moves it.
    static void focusChanged(NSWindow* window, bool focused) {
        if (NSApp)
            NSApp->focusChanged(window, focused);
    }
};

} // namespace appkit
