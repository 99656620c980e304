#pragma once
// The Wayland window system: one connection to the compositor, registered with the run loop, and the
// globals windows need. Windows are xdg-shell toplevels, decorated by the compositor where it offers
// xdg-decoration and by libdecor otherwise.

#include "../WindowSystem.h"
#include "WaylandHandles.h"
#include "WaylandKeyboard.h"

#include <memory>
#include <utility>
#include <vector>

struct libdecor;

namespace appkit {

class WaylandWindow;

class WaylandConnection final : public WindowSystem {
public:
    explicit WaylandConnection(wl_display* display);
    ~WaylandConnection() override;

    const char* name() const override { return "wayland"; }
    std::unique_ptr<PlatformWindow> createWindow(const WindowDescription& description,
                                                 WindowInput input) override;

    // Binds what windows need; false, with a line naming what is missing, when the compositor lacks it.
    bool bindGlobals();
    // Hands the connection to the run loop, which reads and dispatches its events until it goes.
    void start();

    wl_display* display() const { return _display; }
    wl_compositor* compositor() const { return _compositor.get(); }
    wl_subcompositor* subcompositor() const { return _subcompositor.get(); }
    wl_shm* shm() const { return _shm.get(); }
    xdg_wm_base* shell() const { return _shell.get(); }
    // nullptr when the compositor draws no decorations: windows are then decorated by libdecor.
    zxdg_decoration_manager_v1* decorations() const { return _decorations.get(); }
    struct libdecor* decorator();

    // Windows say which surface is theirs, so that the keyboard's focus finds them.
    void addWindow(wl_surface* surface, WaylandWindow* window);
    void removeWindow(wl_surface* surface);
    // The window whose surface `surface` is; nullptr for a surface that is not a window's.
    WaylandWindow* windowFor(wl_surface* surface) const;

    // What the compositor sends.
    static void registryGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                               uint32_t version);
    static void registryGlobalRemove(void*, wl_registry*, uint32_t) {}
    static void ping(void* data, xdg_wm_base* shell, uint32_t serial);
    static void seatCapabilities(void* data, wl_seat* seat, uint32_t capabilities);
    static void seatName(void*, wl_seat*, const char*) {}

private:
    static void readEvents(void* context);
    static void flushRequests(void* context);
    [[noreturn]] void connectionFailed();

    wl_display* _display;
    WaylandHandle<wl_registry> _registry;
    WaylandHandle<wl_compositor> _compositor;
    WaylandHandle<wl_subcompositor> _subcompositor;
    WaylandHandle<wl_shm> _shm;
    WaylandHandle<xdg_wm_base> _shell;
    WaylandHandle<zxdg_decoration_manager_v1> _decorations;
    struct libdecor* _decorator = nullptr;
    WaylandHandle<wl_seat> _seat;
    std::unique_ptr<WaylandKeyboard> _keyboard;
    bool _started = false;
    std::vector<std::pair<wl_surface*, WaylandWindow*>> _windows;
};

} // namespace appkit
