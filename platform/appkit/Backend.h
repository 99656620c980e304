#pragma once
// The window system and OpenGL behind the application kit: one backend, chosen at start-up.
// A backend reports what happens to a window through its WindowEventSink and never calls program
// code directly. Nothing outside a backend's own folder sees X11, GLX or EGL.

#include <AppKit/BackendPtr.h>
#include <AppKit/NSGeometry.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace appkit {

// What a backend reports about one window.
class WindowEventSink {
public:
    virtual ~WindowEventSink() = default;
    virtual void didResize(int width, int height) = 0; // the content area's new size in pixels
    virtual void didMove(float x, float y) = 0;        // the content area's origin, screen, bottom-left based
    virtual void needsDisplay() = 0;
    virtual void closeRequested() = 0; // the user asked to close it
    virtual void wasDestroyed() = 0;   // gone without our asking
    virtual void focusChanged(bool focused) = 0;
};

struct WindowDescription {
    NSRect contentRect; // screen points, bottom-left based
    unsigned styleMask;
};

// The colour a window shows where its content view does not cover it (no content view, or one that is
// not opaque): light grey, (236, 236, 236).
struct WindowBackground {
    unsigned char red, green, blue;
};
inline constexpr WindowBackground kWindowBackground{236, 236, 236};

class BackendWindow {
public:
    virtual ~BackendWindow() = default;
    virtual void setTitle(const char* utf8) = 0;
    virtual void show(bool makeKey) = 0;
    virtual void hide() = 0;
    virtual void requestContentSize(int width, int height) = 0;
    // Fills the content area with kWindowBackground (under any OpenGL views) and shows it.
    virtual void presentBackground() = 0;
};

// What an attribute list asks of a framebuffer configuration.
struct PixelFormatRequest {
    bool doubleBuffer = false;
    int colorSize = 0; // red + green + blue bits, at least
    int alphaSize = 0;
    int depthSize = 0;
};

class BackendPixelFormat {
public:
    virtual ~BackendPixelFormat() = default;
};

// Where a view sits, in its window's content area, in pixels from the top-left.
struct ViewPlacement {
    int x;
    int y;
    int width;
    int height;
};

class BackendContext {
public:
    virtual ~BackendContext() = default;
    // Binds the context's drawable to a view of `window` at `placement` (nullptr window: unbind). A
    // context that is current stays current, on the new drawable.
    virtual void attach(BackendWindow* window, const ViewPlacement& placement) = 0;
    virtual void update(const ViewPlacement& placement) = 0;
    virtual bool makeCurrent() = 0;
    virtual void present() = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual const char* name() const = 0;
    virtual std::unique_ptr<BackendWindow> createWindow(const WindowDescription& description,
                                                        WindowEventSink* sink) = 0;
    // nullptr, with a log line saying why, when nothing matches.
    virtual std::unique_ptr<BackendPixelFormat> createPixelFormat(const PixelFormatRequest& request) = 0;
    virtual std::unique_ptr<BackendContext> createContext(BackendPixelFormat& format,
                                                          BackendContext* share) = 0;
    // Leaves no context current on this thread.
    virtual void clearCurrentContext() = 0;
};

// The backend in use, chosen on first call, before any window exists: the one APPKIT_BACKEND names;
// with no setting, X11 when DISPLAY names a display, else offscreen (with a log line saying so). A
// backend that was asked for or implied but cannot be had, an APPKIT_BACKEND that names none, or a
// snapshot that could not be written ends the process with a log line and status 1.
Backend& backend();

std::unique_ptr<Backend> createX11Backend();       // nullptr, with a log line, when the display cannot open
std::unique_ptr<Backend> createOffscreenBackend(); // always succeeds; GL may still be unavailable

} // namespace appkit
