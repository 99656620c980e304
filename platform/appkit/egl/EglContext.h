#pragma once
// OpenGL through EGL, for any window system that gives EGL surfaces to draw into: desktop OpenGL,
// compatibility profile, 2.1 or later.

#include "ContextProvider.h"

#include <EGL/egl.h>

#include <memory>

namespace appkit {

// An initialised EGL display with desktop OpenGL bound, terminated when it goes.
class EglDisplay {
public:
    // Opens and initialises the display of `platform` (EGL_PLATFORM_WAYLAND_KHR, say) on `nativeDisplay`.
    // On failure it logs why and holds EGL_NO_DISPLAY; where EGL has no such platform the line is "EGL: "
    // and `unavailable`.
    EglDisplay(EGLenum platform, void* nativeDisplay, const char* unavailable);
    ~EglDisplay();
    EglDisplay(const EglDisplay&) = delete;
    EglDisplay& operator=(const EglDisplay&) = delete;

    EGLDisplay get() const { return _display; }

private:
    EGLDisplay _display = EGL_NO_DISPLAY;
};

// A view's drawable: an EGL surface that follows the view's size.
class EglDrawable {
public:
    virtual ~EglDrawable() = default;
    virtual EGLSurface surface() const = 0;
    // May replace the surface; the old one is destroyed (EGL keeps it while it is current).
    virtual void resize(int width, int height) = 0;
    // Whether a frame can go out now without waiting for the window system; a frame that cannot is
    // dropped, and the next one tries again.
    virtual bool readyToPresent() { return true; }
    // Right before the swap that presents a frame.
    virtual void willPresent() {}
};

// What a window system gives EGL contexts.
class EglDrawables {
public:
    virtual ~EglDrawables() = default;
    virtual EGLDisplay display() const = 0;
    // EGL_PBUFFER_BIT or EGL_WINDOW_BIT: what the framebuffer configurations must support.
    virtual EGLint surfaceType() const = 0;
    // A drawable for a view of `window` at `placement`; nullptr, with a log line, when it cannot be had.
    virtual std::unique_ptr<EglDrawable> createDrawable(EGLConfig config, PlatformWindow& window,
                                                        const ViewPlacement& placement) = 0;
};

// The context provider for the window system whose drawables it owns.
std::unique_ptr<ContextProvider> createEglContextProvider(std::unique_ptr<EglDrawables> drawables);

} // namespace appkit
