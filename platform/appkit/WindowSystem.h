#pragma once
// A window system: the connection to a display, its windows and their events. One is chosen at
// start-up (see Platform.h). A window system reports what happens to a window through the window's
// WindowEvents and never calls program code or reaches into the application's state itself.
//
// Implemented by x11/X11Connection (X11) and offscreen/OffscreenWindowSystem (memory only); called by
// NSWindow (windows) and Platform (start-up).

#include <AppKit/NSGeometry.h>

#include <memory>

namespace appkit {

// The platform's own keys, the same for every program's windows. A window system reports them only for
// input from the user's devices, never for key events another client made up.
enum class KeyCommand {
    Quit,  // Ctrl+Q: the application terminates, in order
    Close, // Ctrl+W: the window performs close
};

// What a window system reports about one window. Implemented by NSWindow's side of the platform.
class WindowEvents {
public:
    virtual void didResize(int width, int height) = 0; // the content area's new size in pixels
    virtual void didMove(float x, float y) = 0;        // the content area's origin, screen, bottom-left based
    virtual void needsDisplay() = 0;
    virtual void closeRequested() = 0; // the user asked to close it
    virtual void wasDestroyed() = 0;   // gone without our asking; the PlatformWindow may be deleted in it
    virtual void focusChanged(bool focused) = 0;
    virtual void keyCommand(KeyCommand command) = 0;

protected:
    ~WindowEvents() = default;
};

struct WindowStyle {
    bool titled = false;
    bool closable = false;
    bool miniaturizable = false;
    bool resizable = false;
};

struct WindowDescription {
    NSRect contentRect; // screen points, bottom-left based
    WindowStyle style;
};

// The colour a window shows where its content view does not cover it (no content view, or one that is
// not opaque): light grey, (236, 236, 236).
struct WindowBackground {
    unsigned char red, green, blue;
};
inline constexpr WindowBackground kWindowBackground{236, 236, 236};

class PlatformWindow {
public:
    virtual ~PlatformWindow() = default;
    virtual void setTitle(const char* utf8) = 0;
    virtual void show(bool makeKey) = 0;
    virtual void hide() = 0;
    virtual void requestContentSize(int width, int height) = 0;
    // Fills the content area with kWindowBackground (under any OpenGL views) and shows it.
    virtual void presentBackground() = 0;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    virtual const char* name() const = 0;
    virtual std::unique_ptr<PlatformWindow> createWindow(const WindowDescription& description,
                                                         WindowEvents& events) = 0;
};

} // namespace appkit
