// The drawables of Wayland windows: EGL window surfaces on the Wayland platform. Each OpenGL view draws
// into a subsurface of its window's surface, through a wl_egl_window of the view's size in points (the
// compositor scales it on outputs with a scale factor).
//
// The program's timer paces the frames, not the compositor's frame callbacks, and a present never waits
// for the compositor:
// - A frame goes out only to a window that the compositor has configured, and only once the compositor has
// taken the one before: each present is followed by a
//   wl_display.sync on a queue of the drawable's own, and the next present waits for its answer for at
//   most kTakeLimit, then drops its frame. A compositor that answers nothing (stopped, or hung) would
//   otherwise leave Mesa's swap waiting for a free buffer without end, and the program deaf to everything,
//   signals included. (One frame ahead, not two: with two, Mesa's software path was seen waiting for a
//   buffer behind a stopped Weston.) A compositor that keeps up answers within milliseconds, so frames
//   paced by a timer are neither dropped nor held up, and a scripted run on a slow machine loses none.
// - A drawable decides nothing about whether its window can be seen: that is the window's, from its own
//   surface (see WaylandWindow.h). Each present tells the window, which keeps watching while it is drawn.
// - Where an observer of frames as the screen shows them is set (a diagnostic, see
//   WindowSystem::setShownObserver), each present also asks the compositor when its commit reached the
//   screen.

// The platform's headers first: they must not meet the window system's macros.
#include <Foundation/NSLog.h>
#include <Foundation/RunLoop.h>

#include "../Backends.h"
#include "../egl/EglContext.h"
#include "../egl/EglReports.h"
#include "WaylandConnection.h"
#include "WaylandWindow.h"

#include <EGL/eglext.h>
#include <wayland-egl.h>

#include <algorithm>
#include <poll.h>
#include <vector>

namespace appkit {

namespace {

// How long a present waits for the compositor to take the frame before: long enough for a compositor on
// a loaded machine, short enough that a program behind a stopped one still acts on a signal at once.
constexpr int kTakeLimitMs = 250;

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
        _taken.reset();
        _shown.clear();
        wl_proxy_wrapper_destroy(_syncDisplay);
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

    bool readyToPresent() override {
        // Before the compositor has configured the window nothing of it is on screen: nobody would see
        // the frame.
        if (!_window.configured())
            return false;
        if (_taken)
            waitForTaken();
        return !_taken;
    }

    void willPresent() override {
        _window.viewPresenting(_surface.get());
        // These requests apply to the swap's commit, which follows.
        _taken.reset(wl_display_sync(_syncDisplay));
        wl_callback_add_listener(_taken.get(), &kTakenListener, this);
        if (_connection.presentation()) {
            _shown.emplace_back(wp_presentation_feedback(_connection.presentation(), _surface.get()));
            wp_presentation_feedback_add_listener(_shown.back().get(), &kShownListener, this);
        }
    }

private:
    // Reads the connection until the compositor answers the last present's sync, for kTakeLimitMs at most.
    // What else is read waits in its own queue for the run loop.
    void waitForTaken() {
        wl_display* display = _connection.display();
        int64_t until = ns::monotonicNow() + int64_t{kTakeLimitMs} * 1'000'000;
        while (_taken) {
            if (wl_display_dispatch_queue_pending(display, _queue.get()) < 0)
                return;
            if (!_taken)
                break;
            int64_t left = until - ns::monotonicNow();
            if (left <= 0)
                return;
            if (wl_display_prepare_read_queue(display, _queue.get()) != 0)
                continue; // events are queued already: dispatch them first
            wl_display_flush(display);
            pollfd fd{wl_display_get_fd(display), POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>((left + 999'999) / 1'000'000)) > 0)
                wl_display_read_events(display);
            else
                wl_display_cancel_read(display);
        }
    }

    static void frameTaken(void* data, wl_callback*, uint32_t) {
        static_cast<WaylandDrawable*>(data)->_taken.reset();
    }
    static constexpr wl_callback_listener kTakenListener{&frameTaken};

    static void shownOn(void*, struct wp_presentation_feedback*, wl_output*) {}
    static void shown(void* data, struct wp_presentation_feedback* feedback, uint32_t secondsHigh,
                      uint32_t secondsLow, uint32_t nanoseconds, uint32_t refresh, uint32_t counterHigh,
                      uint32_t counterLow, uint32_t) {
        int64_t seconds = static_cast<int64_t>(uint64_t{secondsHigh} << 32 | secondsLow);
        report(
            data, feedback,
            {true, seconds * 1'000'000'000 + nanoseconds, refresh, uint64_t{counterHigh} << 32 | counterLow});
    }
    static void discarded(void* data, struct wp_presentation_feedback* feedback) {
        report(data, feedback, {false, 0, 0, 0});
    }
    static void report(void* data, struct wp_presentation_feedback* feedback, const ShownFrame& frame) {
        auto* self = static_cast<WaylandDrawable*>(data);
        std::erase_if(self->_shown, [feedback](const auto& asked) { return asked.get() == feedback; });
        self->_connection.frameShown(frame);
    }
    static constexpr wp_presentation_feedback_listener kShownListener{&shownOn, &shown, &discarded};

    WaylandConnection& _connection;
    WaylandWindow& _window;
    EGLDisplay _display;
    WaylandHandle<wl_surface> _surface;
    WaylandHandle<wl_subsurface> _subsurface;
    wl_egl_window* _eglWindow = nullptr;
    EGLSurface _eglSurface = EGL_NO_SURFACE;
    WaylandHandle<wl_event_queue> _queue{wl_display_create_queue(_connection.display())};
    // The display as the syncs after presents are asked of it: their answers go to _queue, so that
    // waiting for one dispatches nothing else. Made once, not with every frame.
    wl_display* _syncDisplay = [this] {
        auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(_connection.display()));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), _queue.get());
        return wrapper;
    }();
    WaylandHandle<wl_callback> _taken; // the sync after the last present, until the compositor answers it
    std::vector<WaylandHandle<struct wp_presentation_feedback>> _shown; // asked of presents, not yet answered
};

EGLDisplay waylandDisplay(wl_display* display) {
    listenToEglReports();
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
