// The drawables of Wayland windows: EGL window surfaces on the Wayland platform. Each OpenGL view draws
// into a subsurface of its window's surface, through a wl_egl_window of the view's size in points (the
// compositor scales it on outputs with a scale factor), presented without waiting for the compositor's
// frame callbacks: the program's timer paces the frames.

// The platform's headers first: they must not meet the window system's macros.
#include <Foundation/NSLog.h>

#include "../Platform.h"
#include "../egl/EglContext.h"
#include "WaylandConnection.h"
#include "WaylandWindow.h"

#include <EGL/eglext.h>
#include <wayland-egl.h>

#include <algorithm>

namespace appkit {

namespace {

class WaylandDrawable final : public EglDrawable {
public:
    WaylandDrawable(WaylandConnection& connection, WaylandWindow& window, EGLDisplay display,
                    EGLConfig config, const ViewPlacement& placement)
        : _window(window), _display(display), _surface(wl_compositor_create_surface(connection.compositor())),
          _subsurface(
              wl_subcompositor_get_subsurface(connection.subcompositor(), _surface.get(), window.surface())) {
        wl_subsurface_set_position(_subsurface.get(), placement.x, placement.y);
        // Frames go out as the view presents them, not when the window commits.
        wl_subsurface_set_desync(_subsurface.get());
        window.addView(_surface.get());
        _eglWindow =
            wl_egl_window_create(_surface.get(), std::max(1, placement.width), std::max(1, placement.height));
        auto createSurface = reinterpret_cast<PFNEGLCREATEPLATFORMWINDOWSURFACEEXTPROC>(
            eglGetProcAddress("eglCreatePlatformWindowSurfaceEXT"));
        if (_eglWindow && createSurface)
            _eglSurface = createSurface(display, config, _eglWindow, nullptr);
        if (_eglSurface == EGL_NO_SURFACE)
            NSLog("EGL: cannot make a window surface on Wayland (0x%x)", eglGetError());
        window.commit(); // places the subsurface
    }
    ~WaylandDrawable() override {
        if (_eglSurface != EGL_NO_SURFACE)
            eglDestroySurface(_display, _eglSurface);
        if (_eglWindow)
            wl_egl_window_destroy(_eglWindow);
        _window.removeView(_surface.get());
        _subsurface.reset();
        _surface.reset();
        _window.commit();
    }

    EGLSurface surface() const override { return _eglSurface; }
    void resize(int width, int height) override {
        if (_eglWindow)
            wl_egl_window_resize(_eglWindow, std::max(1, width), std::max(1, height), 0, 0);
    }

private:
    WaylandWindow& _window;
    EGLDisplay _display;
    WaylandHandle<wl_surface> _surface;
    WaylandHandle<wl_subsurface> _subsurface;
    wl_egl_window* _eglWindow = nullptr;
    EGLSurface _eglSurface = EGL_NO_SURFACE;
};

EGLDisplay waylandDisplay(wl_display* display) {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay result =
        getPlatformDisplay ? getPlatformDisplay(EGL_PLATFORM_WAYLAND_KHR, display, nullptr) : EGL_NO_DISPLAY;
    if (result == EGL_NO_DISPLAY)
        NSLog("EGL: the Wayland platform is not available; OpenGL views cannot draw");
    return result;
}

class WaylandDrawables final : public EglDrawables {
public:
    explicit WaylandDrawables(WaylandConnection& connection)
        : _connection(connection), _display(waylandDisplay(connection.display())) {}

    EGLDisplay display() const override { return _display.get(); }
    EGLint surfaceType() const override { return EGL_WINDOW_BIT; }
    std::unique_ptr<EglDrawable> createDrawable(EGLConfig config, PlatformWindow& window,
                                                const ViewPlacement& placement) override {
        return std::make_unique<WaylandDrawable>(_connection, static_cast<WaylandWindow&>(window),
                                                 _display.get(), config, placement);
    }

private:
    WaylandConnection& _connection;
    EglDisplay _display;
};

} // namespace

std::unique_ptr<ContextProvider> createWaylandContexts(WindowSystem& wayland) {
    return createEglContextProvider(
        std::make_unique<WaylandDrawables>(static_cast<WaylandConnection&>(wayland)));
}

} // namespace appkit
