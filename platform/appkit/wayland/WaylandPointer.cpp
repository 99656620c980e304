// The platform's headers first: they must not meet the window system's macros.
#include <Foundation/NSLog.h>

#include "WaylandConnection.h"
#include "WaylandPointer.h"

#include <wayland-cursor.h>

#include <cstdlib>
#include <utility>

namespace appkit {

namespace {

// The user's cursor size in pixels at scale 1, as the desktop sets it; 24 where it says nothing.
int cursorSize() {
    const char* value = std::getenv("XCURSOR_SIZE");
    int size = value ? std::atoi(value) : 0;
    return size > 0 && size <= 256 ? size : 24;
}

} // namespace

WaylandPointer::WaylandPointer(WaylandConnection& connection, wl_seat* seat)
    : _connection(connection), _pointer(wl_seat_get_pointer(seat)),
      _cursor(wl_compositor_create_surface(connection.compositor())) {
    // The seat is bound at version 5: the events up to axis_discrete.
    static const wl_pointer_listener listener = [] {
        wl_pointer_listener result{};
        result.enter = &WaylandPointer::enter;
        result.leave = &WaylandPointer::leave;
        result.motion = &WaylandPointer::motion;
        result.button = &WaylandPointer::button;
        result.axis = &WaylandPointer::axis;
        result.frame = &WaylandPointer::frame;
        result.axis_source = &WaylandPointer::axisSource;
        result.axis_stop = &WaylandPointer::axisStop;
        result.axis_discrete = &WaylandPointer::axisDiscrete;
        return result;
    }();
    wl_pointer_add_listener(_pointer.get(), &listener, this);
}

WaylandPointer::~WaylandPointer() {
    if (_theme)
        wl_cursor_theme_destroy(_theme);
}

wl_cursor_theme* WaylandPointer::theme(int scale) {
    if (_theme && _themeScale == scale)
        return _theme;
    if (_theme)
        wl_cursor_theme_destroy(_theme);
    // wayland-cursor falls back on cursors of its own where the theme is not installed.
    _theme = wl_cursor_theme_load(std::getenv("XCURSOR_THEME"), cursorSize() * scale, _connection.shm());
    _themeScale = scale;
    return _theme;
}

void WaylandPointer::enter(void* data, wl_pointer* pointer, uint32_t serial, wl_surface* surface, wl_fixed_t,
                           wl_fixed_t) {
    auto* self = static_cast<WaylandPointer*>(data);
    // Only over the window's own surfaces: libdecor shows its own cursors over the decorations.
    if (!surface || !self->_connection.ownsSurface(surface))
        return;
    int scale = self->_connection.outputScale();
    wl_cursor_theme* theme = self->theme(scale);
    wl_cursor* cursor = theme ? wl_cursor_theme_get_cursor(theme, "default") : nullptr;
    if (!cursor && theme)
        cursor = wl_cursor_theme_get_cursor(theme, "left_ptr");
    wl_buffer* buffer =
        cursor && cursor->image_count > 0 ? wl_cursor_image_get_buffer(cursor->images[0]) : nullptr;
    if (!buffer) {
        if (!std::exchange(self->_themeMissingLogged, true))
            NSLog("Wayland: no default pointer in the cursor theme; the compositor's pointer stays");
        return;
    }
    wl_cursor_image* image = cursor->images[0];
    // The theme gives the size nearest to the one asked (64 for 24 at scale 3), and a buffer must be a
    // whole multiple of its scale, or the compositor ends the connection: the largest scale up to the
    // output's that divides the image, which shows the cursor a little larger or smaller than asked.
    int bufferScale = scale;
    while (bufferScale > 1 && (image->width % static_cast<unsigned>(bufferScale) != 0 ||
                               image->height % static_cast<unsigned>(bufferScale) != 0))
        --bufferScale;
    wl_surface* cursorSurface = self->_cursor.get();
    wl_surface_set_buffer_scale(cursorSurface, bufferScale);
    wl_surface_attach(cursorSurface, buffer, 0, 0);
    wl_surface_damage_buffer(cursorSurface, 0, 0, static_cast<int32_t>(image->width),
                             static_cast<int32_t>(image->height));
    wl_surface_commit(cursorSurface);
    wl_pointer_set_cursor(pointer, serial, cursorSurface,
                          static_cast<int32_t>(image->hotspot_x) / bufferScale,
                          static_cast<int32_t>(image->hotspot_y) / bufferScale);
}

} // namespace appkit
