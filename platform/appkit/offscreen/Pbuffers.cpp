// The drawables of offscreen windows: EGL on Mesa's surfaceless platform, with a pbuffer of the view's
// size as each view's drawable. Presenting a pbuffer stands in for a window's swap.

#include "Backends.h"
#include "EglContext.h"
#include "EglReports.h"

#include <Foundation/NSLog.h>

#include <EGL/eglext.h>

#include <algorithm>

namespace appkit {

namespace {

class Pbuffer final : public EglDrawable {
public:
    Pbuffer(EGLDisplay display, EGLConfig config, int width, int height)
        : _display(display), _config(config) {
        create(width, height);
    }
    ~Pbuffer() override { destroy(); }

    EGLSurface surface() const override { return _surface; }
    // A pbuffer's size is fixed at creation, so a resize replaces the surface: its contents are
    // lost, and a handle taken from surface() earlier is stale.
    void resize(int width, int height) override {
        destroy();
        create(width, height);
    }

private:
    // At least one pixel each way: EGL has no empty surfaces.
    void create(int width, int height) {
        // A 0x40 view gets a 1x40 surface, while the failure line below prints the size that was
        // asked for.
        const EGLint attributes[] = {EGL_WIDTH, std::max(1, width), EGL_HEIGHT, std::max(1, height),
                                     EGL_NONE};
        EglReports reports;
        _surface = eglCreatePbufferSurface(_display, _config, attributes);
        // After a failure _surface stays EGL_NO_SURFACE, which destroy() skips, and the next
        // resize() tries again.
        if (_surface == EGL_NO_SURFACE)
            NSLog("EGL: eglCreatePbufferSurface %dx%d failed (0x%x)%s", width, height, eglGetError(),
                  reports.tail().c_str());
    }
    void destroy() {
        if (_surface != EGL_NO_SURFACE)
            eglDestroySurface(_display, _surface);
        _surface = EGL_NO_SURFACE;
    }

    EGLDisplay _display;
    EGLConfig _config;
    EGLSurface _surface = EGL_NO_SURFACE;
};

class Pbuffers final : public EglDrawables {
public:
    Pbuffers()
        : _display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY,
                   "Mesa's surfaceless platform is not available; offscreen windows cannot draw") {}

    EGLDisplay display() const override { return _display.get(); }
    // EGL makes pbuffers only from configs that have this bit.
    EGLint surfaceType() const override { return EGL_PBUFFER_BIT; }
    std::unique_ptr<EglDrawable> createDrawable(EGLConfig config, PlatformWindow&,
                                                const ViewPlacement& placement) override {
        return std::make_unique<Pbuffer>(_display.get(), config, placement.width, placement.height);
    }

private:
    EglDisplay _display;
};

} // namespace

std::unique_ptr<ContextProvider> createOffscreenContexts(WindowSystem&) {
    return createEglContextProvider(std::make_unique<Pbuffers>());
}

} // namespace appkit
