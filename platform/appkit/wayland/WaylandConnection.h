#pragma once
// The Wayland window system: one connection to the compositor, registered with the run loop while it
// lives, and the globals windows need. Windows are xdg-shell toplevels that libdecor decorates (see
// WaylandWindow.h).

#include "WaylandHandles.h"
#include "WaylandKeyboard.h"
#include "WaylandPointer.h"
#include "WindowSystem.h"
#include <Foundation/RunLoop.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct libdecor;
struct libdecor_frame;

namespace appkit {

class WaylandWindow;

class WaylandConnection final : public WindowSystem {
public:
    // The connection, read and dispatched by the run loop from now on (as the X11 connection is).
    // `launchToken`: the activation token a launcher handed the program, or empty. `configureLimit`: how
    // long showing a window waits for its first configure (APPKIT_CONFIGURE_TIMEOUT), in nanoseconds.
    WaylandConnection(wl_display* display, std::string launchToken, int64_t configureLimit);
    ~WaylandConnection() override;

    const char* name() const override { return "wayland"; }
    std::unique_ptr<PlatformWindow> createWindow(const WindowDescription& description,
                                                 WindowInput input) override;

    // Binds what windows need; false, with a line saying why, when the compositor lacks it or does not
    // answer within `answerLimit` nanoseconds, as long as an X server may take (APPKIT_CONNECT_TIMEOUT).
    // `shownName`: the compositor's name for that line.
    bool bindGlobals(const std::string& shownName, int64_t answerLimit);
    int64_t configureLimit() const { return _configureLimit; }
    // Reads and dispatches the compositor's events until `done()` holds, a signal wakes the run loop, or
    // `timeout` nanoseconds pass, sleeping in the run loop's bounded wait (RunLoop::waitUntil) between
    // reads. For what a window cannot do without.
    ns::RunLoop::Wait dispatchUntil(const std::function<bool()>& done, int64_t timeout);

    wl_display* display() const { return _display; }
    wl_compositor* compositor() const { return _compositor.get(); }
    wl_subcompositor* subcompositor() const { return _subcompositor.get(); }
    wl_shm* shm() const { return _shm.get(); }
    xdg_wm_base* shell() const { return _shell.get(); }
    libdecor* decorator() const { return _decorator; }
    // When frames reach the screen, where the compositor tells (presentation-time); nullptr otherwise.
    wp_presentation* presentation() const { return _presentation.get(); }
    // A time the compositor gave on its presentation clock, on the monotonic clock the run loop keeps; 0
    // when its clock cannot be read.
    int64_t presentationTimeOnMonotonicClock(int64_t when) const;

    // Windows say which surfaces are theirs (their own and their views'), so that the keyboard's and the
    // pointer's focus find them.
    void addSurface(wl_surface* surface, WaylandWindow* window);
    void removeSurface(wl_surface* surface);
    bool ownsSurface(wl_surface* surface) const;
    // The window that `surface` belongs to. A surface of the connection that no window named is one of
    // libdecor's decorations: it belongs to the window whose toplevel is activated. nullptr for none.
    WaylandWindow* windowFor(wl_surface* surface) const;
    // The largest scale of the outputs, for what is drawn at the output's resolution (the pointer).
    int outputScale() const;
    // Activates `surface` with the launcher's token, once, where the compositor offers xdg-activation.
    void activateWithLaunchToken(wl_surface* surface);
    // libdecor's plugin binds a seat of its own, and when the seat loses its pointer without a leave first
    // (legal: the protocol asks none), it keeps the decoration the pointer was over as its focus with no
    // pointer to set a cursor on, and crashes in wl_pointer_set_cursor at the next change that redraws the
    // cursor (an output's done, a resize). So while the seat has no pointer, the decorations are told that
    // a grab holds it, which drops that focus; they are released once libdecor's seat has its pointer again
    // and the release cannot meet a focus on another window's decoration: with one decorated window, or
    // from the window whose decoration was clicked (libdecor's dismiss_popup). A window whose decoration
    // frame comes or goes calls decorationsChanged(); a dismiss_popup, releaseDecorations(its frame).
    void decorationsChanged() { releaseDecorations(nullptr); }
    void releaseDecorations(libdecor_frame* clicked);

    // What the compositor sends.
    static void registryGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                               uint32_t version);
    static void registryGlobalRemove(void* data, wl_registry* registry, uint32_t name);
    static void ping(void* data, xdg_wm_base* shell, uint32_t serial);
    static void seatCapabilities(void* data, wl_seat* seat, uint32_t capabilities);
    static void seatName(void* data, wl_seat* seat, const char* name);

private:
    static void readEvents(void* context);
    static void flushRequests(void* context);
    [[noreturn]] void connectionFailed();
    void holdDecorations();

    wl_display* _display;
    WaylandHandle<wl_registry> _registry;
    WaylandHandle<wl_compositor> _compositor;
    WaylandHandle<wl_subcompositor> _subcompositor;
    WaylandHandle<wl_shm> _shm;
    WaylandHandle<xdg_wm_base> _shell;
    WaylandHandle<xdg_activation_v1> _activation;
    WaylandHandle<wp_presentation> _presentation;
    clockid_t _presentationClock = -1; // the clock its times are on, once it has said
    libdecor* _decorator = nullptr;
    WaylandHandle<wl_seat> _seat;
    std::unique_ptr<WaylandKeyboard> _keyboard;
    std::unique_ptr<WaylandPointer> _pointer;
    std::string _seatName; // libdecor names the seat it grabs by it
    bool _decorationsHeld = false;
    // Asked when the pointer came back; answered once libdecor's seat has been told too.
    WaylandHandle<wl_callback> _pointerBack;
    struct Output {
        uint32_t name;
        WaylandHandle<wl_output> output;
        int scale = 1;
    };
    std::vector<std::unique_ptr<Output>> _outputs;
    std::string _launchToken;
    int64_t _configureLimit;
    std::vector<std::pair<wl_surface*, WaylandWindow*>> _surfaces;
};

} // namespace appkit
