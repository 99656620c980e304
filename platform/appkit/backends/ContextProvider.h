#pragma once
// An OpenGL context provider: pixel formats, contexts, and drawables for OpenGL views inside the
// windows of the window system it was made for. Chosen at start-up with its window system (see
// Platform.h).
//
// Implemented by x11/GlxContext (GLX, for X11 windows) and egl/EglContext (EGL, for any window system
// that gives it surfaces: wayland/WaylandEglSurfaces and offscreen/Pbuffers); called by
// NSOpenGLPixelFormat and NSOpenGLContext.

#include <memory>

namespace appkit {

class PlatformWindow;

// What an attribute list asks of a framebuffer configuration.
struct PixelFormatRequest {
    bool doubleBuffer = false;
    int colorSize = 0; // red + green + blue bits, at least
    int alphaSize = 0;
    int depthSize = 0;
};

class PlatformPixelFormat {
public:
    virtual ~PlatformPixelFormat() = default;
};

// Where a view sits, in its window's content area, in pixels from the top-left.
struct ViewPlacement {
    int x;
    int y;
    int width;
    int height;
};

class PlatformContext {
public:
    virtual ~PlatformContext() = default;
    // Binds the context's drawable to a view of `window` at `placement` (nullptr window: unbind). A
    // context that is current stays current, on the new drawable. If the window system destroys the
    // drawable (another client destroyed the window), the context is told and forgets it.
    virtual void attach(PlatformWindow* window, const ViewPlacement& placement) = 0;
    virtual void update(const ViewPlacement& placement) = 0;
    virtual bool makeCurrent() = 0;
    // Presents the frame drawn: true when it went out to the drawable. False when there is no drawable
    // (none bound, or another client destroyed it), or when the frame was dropped since the window system
    // could not take it without making the program wait (a compositor that does not answer).
    virtual bool present() = 0;
};

class ContextProvider {
public:
    virtual ~ContextProvider() = default;
    // nullptr, with a log line saying why, when nothing matches.
    virtual std::unique_ptr<PlatformPixelFormat> createPixelFormat(const PixelFormatRequest& request) = 0;
    // nullptr, with a log line saying why, when refused. The context is desktop OpenGL 2.1 or later,
    // compatibility profile.
    virtual std::unique_ptr<PlatformContext> createContext(PlatformPixelFormat& format,
                                                           PlatformContext* share) = 0;
    // Leaves no context current on this thread.
    virtual void clearCurrentContext() = 0;
};

} // namespace appkit
