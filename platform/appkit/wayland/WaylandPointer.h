#pragma once
// The pointer on Wayland: over the window's own surfaces (its background and its OpenGL views) it shows
// the default pointer of the user's cursor theme (XCURSOR_THEME, XCURSOR_SIZE) at the outputs' scale.
// Over libdecor's decorations, libdecor sets the cursor itself.

#include "WaylandHandles.h"

#include <memory>

struct wl_cursor_theme;

namespace appkit {

class WaylandConnection;

class WaylandPointer {
public:
    WaylandPointer(WaylandConnection& connection, wl_seat* seat);
    ~WaylandPointer();
    WaylandPointer(const WaylandPointer&) = delete;
    WaylandPointer& operator=(const WaylandPointer&) = delete;

    // What the compositor sends.
    static void enter(void* data, wl_pointer* pointer, uint32_t serial, wl_surface* surface, wl_fixed_t x,
                      wl_fixed_t y);
    static void leave(void*, wl_pointer*, uint32_t, wl_surface*) {}
    static void motion(void*, wl_pointer*, uint32_t, wl_fixed_t, wl_fixed_t) {}
    static void button(void*, wl_pointer*, uint32_t, uint32_t, uint32_t, uint32_t) {}
    static void axis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}
    static void frame(void*, wl_pointer*) {}
    static void axisSource(void*, wl_pointer*, uint32_t) {}
    static void axisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
    static void axisDiscrete(void*, wl_pointer*, uint32_t, int32_t) {}

private:
    // The theme at `scale`, loaded once for each scale asked.
    wl_cursor_theme* theme(int scale);

    WaylandConnection& _connection;
    WaylandHandle<wl_pointer> _pointer;
    WaylandHandle<wl_surface> _cursor;
    wl_cursor_theme* _theme = nullptr;
    int _themeScale = 0;
    bool _themeMissingLogged = false;
};

} // namespace appkit
