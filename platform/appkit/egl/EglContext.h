#pragma once
// OpenGL through EGL, for any window system that gives EGL surfaces to draw into: desktop OpenGL,
// compatibility profile, 2.1 or later.

#include "../ContextProvider.h"

#include <EGL/egl.h>

#include <memory>
#include <utility>

namespace appkit {

// An initialised EGL display with desktop OpenGL bound, terminated when it goes.
class EglDisplay {
public:
    // Initialises `display`; on failure logs why and holds EGL_NO_DISPLAY.
    explicit EglDisplay(EGLDisplay display);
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
};

// What a window system gives EGL contexts.
class EglDrawables {
public:
    virtual EGLDisplay display() const = 0;
    // EGL_PBUFFER_BIT or EGL_WINDOW_BIT: what the framebuffer configurations must support.
    virtual EGLint surfaceType() const = 0;
    // A drawable for a view of `window` at `placement`; nullptr, with a log line, when it cannot be had.
    virtual std::unique_ptr<EglDrawable> createDrawable(EGLConfig config, PlatformWindow& window,
                                                        const ViewPlacement& placement) = 0;

protected:
    ~EglDrawables() = default;
};

// A context provider over `drawables`, which must outlive it.
std::unique_ptr<ContextProvider> createEglContextProvider(EglDrawables& drawables);

// A context provider that owns the drawables it draws into, made from `arguments`.
template <class Drawables>
class EglContextProviderWith final : public ContextProvider {
public:
    template <class... Arguments>
    explicit EglContextProviderWith(Arguments&&... arguments)
        : _drawables(std::forward<Arguments>(arguments)...), _provider(createEglContextProvider(_drawables)) {
    }

    std::unique_ptr<PlatformPixelFormat> createPixelFormat(const PixelFormatRequest& request) override {
        return _provider->createPixelFormat(request);
    }
    std::unique_ptr<PlatformContext> createContext(PlatformPixelFormat& format,
                                                   PlatformContext* share) override {
        return _provider->createContext(format, share);
    }
    void clearCurrentContext() override { _provider->clearCurrentContext(); }
    void keepPresentedFrames() override { _provider->keepPresentedFrames(); }

private:
    Drawables _drawables;
    std::unique_ptr<ContextProvider> _provider;
};

} // namespace appkit
