#pragma once
// The Wayland window system: one connection to the compositor, registered with the run loop, and the
// globals windows need. Windows are xdg-shell toplevels, decorated by the compositor where it offers
// xdg-decoration and by libdecor otherwise.

#include "../WindowSystem.h"
#include "WaylandHandles.h"

#include <utility>
#include <vector>

struct libdecor;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace appkit {

class WaylandWindow;

class WaylandConnection final : public WindowSystem {
public:
    explicit WaylandConnection(wl_display* display);
    ~WaylandConnection() override;

    const char* name() const override { return "wayland"; }
    std::unique_ptr<PlatformWindow> createWindow(const WindowDescription& description,
                                                 WindowEvents& events) override;

    // Binds what windows need; false, with a line naming what is missing, when the compositor lacks it.
    bool bindGlobals();
    // Hands the connection to the run loop, which reads and dispatches its events from then on. The
    // connection then lives as long as the process.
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

    // What the compositor sends.
    static void registryGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                               uint32_t version);
    static void registryGlobalRemove(void*, wl_registry*, uint32_t) {}
    static void ping(void* data, xdg_wm_base* shell, uint32_t serial);
    static void seatCapabilities(void* data, wl_seat* seat, uint32_t capabilities);
    static void seatName(void*, wl_seat*, const char*) {}
    static void keymap(void* data, wl_keyboard* keyboard, uint32_t format, int32_t fd, uint32_t size);
    static void keyboardEnter(void* data, wl_keyboard* keyboard, uint32_t serial, wl_surface* surface,
                              wl_array* keys);
    static void keyboardLeave(void* data, wl_keyboard* keyboard, uint32_t serial, wl_surface* surface);
    static void key(void* data, wl_keyboard* keyboard, uint32_t serial, uint32_t time, uint32_t key,
                    uint32_t state);
    static void modifiers(void* data, wl_keyboard* keyboard, uint32_t serial, uint32_t depressed,
                          uint32_t latched, uint32_t locked, uint32_t group);
    static void repeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}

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
    WaylandHandle<wl_keyboard> _keyboard;
    xkb_context* _xkb = nullptr;
    xkb_keymap* _keymap = nullptr;
    xkb_state* _keyState = nullptr;
    wl_surface* _keyboardFocus = nullptr;
    std::vector<std::pair<wl_surface*, WaylandWindow*>> _windows;
};

} // namespace appkit
