// The drawables of Wayland windows: EGL window surfaces on the Wayland platform. Each OpenGL view draws
// into a subsurface of its window's surface, through a wl_egl_window of the view's size in points (the
// compositor scales it on outputs with a scale factor).
//
// When a frame goes out is the window's frame clock's to decide (see FrameClock.h), never the swap's: the
// swap interval is 0, and each present tells the window, which asks with the swap's commit for a frame
// callback, the question the clock waits on before the next frame goes out. A frame for a window that
// the compositor has not configured yet is not presented: nothing of the window is on screen. Where the
// compositor says when commits reach the screen (presentation-time), each present asks, for the clock to
// follow the output's refresh.

// The platform's headers first: they must not meet the window system's macros.
#include <Foundation/NSLog.h>

#include "Backends.h"
#include "EglContext.h"
#include "EglReports.h"
#include "WaylandConnection.h"
#include "WaylandWindow.h"

#include <EGL/eglext.h>
#include <wayland-egl.h>

#include <algorithm>
#include <vector>

namespace appkit {

namespace {

class WaylandDrawable final : public EglDrawable {
public:
    WaylandDrawable(WaylandConnection& connection, WaylandWindow& window, EGLDisplay display,
                    EGLConfig config, const ViewPlacement& placement)
        : _connection(connection), _window(window), _display(display),
          _surface(wl_compositor_create_surface(connection.compositor())),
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
        EglReports reports;
        if (_eglWindow && createSurface)
            _eglSurface = createSurface(display, config, _eglWindow, nullptr);
        if (_eglSurface == EGL_NO_SURFACE)
            NSLog("EGL: cannot make a window surface on Wayland (0x%x)%s", eglGetError(),
                  reports.tail().c_str());
        window.commit(); // places the subsurface
    }
    ~WaylandDrawable() override {
        _shown.clear();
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

    // Before the compositor has configured the window nothing of it is on screen: nobody would see the
    // frame.
    bool readyToPresent() override { return _window.configured(); }

    void willPresent() override {
        // These requests apply to the swap's commit, which follows.
        _window.viewPresenting(_surface.get());
        if (wp_presentation* presentation = _connection.presentation()) {
            _shown.emplace_back(wp_presentation_feedback(presentation, _surface.get()));
            wp_presentation_feedback_add_listener(_shown.back().get(), &kShownListener, this);
        }
    }

private:
    static void shownOn(void*, struct wp_presentation_feedback*, wl_output*) {}
    static void shown(void* data, struct wp_presentation_feedback* feedback, uint32_t secondsHigh,
                      uint32_t secondsLow, uint32_t nanoseconds, uint32_t refresh, uint32_t counterHigh,
                      uint32_t counterLow, uint32_t) {
        // The protocol carries 48 bits of seconds; a time more than a century and a half from the clock's
        // start fits no nanosecond count on ours, and is not known (0), as a compositor that says nothing.
        uint64_t seconds = uint64_t{secondsHigh} << 32 | secondsLow;
        constexpr uint64_t kLatestSeconds = (uint64_t{1} << 62) / 1'000'000'000;
        int64_t when = seconds < kLatestSeconds && nanoseconds < 1'000'000'000
                           ? static_cast<int64_t>(seconds) * 1'000'000'000 + nanoseconds
                           : 0;
        report(data, feedback, {true, when, refresh, uint64_t{counterHigh} << 32 | counterLow});
    }
    static void discarded(void* data, struct wp_presentation_feedback* feedback) {
        report(data, feedback, {false, 0, 0, 0});
    }
    static void report(void* data, struct wp_presentation_feedback* feedback, ShownFrame frame) {
        auto* self = static_cast<WaylandDrawable*>(data);
        std::erase_if(self->_shown, [feedback](const auto& asked) { return asked.get() == feedback; });
        if (frame.shown && frame.when != 0)
            frame.when = self->_connection.presentationTimeOnMonotonicClock(frame.when);
        self->_window.frameShown(frame);
    }
    static constexpr wp_presentation_feedback_listener kShownListener{&shownOn, &shown, &discarded};

    WaylandConnection& _connection;
    WaylandWindow& _window;
    EGLDisplay _display;
    WaylandHandle<wl_surface> _surface;
    WaylandHandle<wl_subsurface> _subsurface;
    wl_egl_window* _eglWindow = nullptr;
    EGLSurface _eglSurface = EGL_NO_SURFACE;
    std::vector<WaylandHandle<struct wp_presentation_feedback>> _shown; // asked of presents, not yet answered
};

class WaylandDrawables final : public EglDrawables {
public:
    explicit WaylandDrawables(WaylandConnection& connection)
        : _connection(connection),
          _display(EGL_PLATFORM_WAYLAND_KHR, connection.display(),
                   "the Wayland platform is not available; OpenGL views cannot draw") {}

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
