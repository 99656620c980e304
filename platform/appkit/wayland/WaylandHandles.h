#pragma once
// Owners of Wayland protocol objects: each is destroyed with its interface's own destructor request.

#include <wayland-client.h>
#include <wayland-egl.h>

// Its request for a frame's feedback has the name of the feedback's type: the type is named `struct
// wp_presentation_feedback` wherever it is used.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include "presentation-time-client-protocol.h"
#pragma GCC diagnostic pop
#include "xdg-activation-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <memory>

namespace appkit {

template <class T>
void destroyWaylandObject(T* object);

#define APPKIT_WAYLAND_DESTRUCTOR(type)                                                                      \
    template <>                                                                                              \
    inline void destroyWaylandObject<type>(type * object) {                                                  \
        type##_destroy(object);                                                                              \
    }

APPKIT_WAYLAND_DESTRUCTOR(wl_registry)
APPKIT_WAYLAND_DESTRUCTOR(wl_compositor)
APPKIT_WAYLAND_DESTRUCTOR(wl_subcompositor)
APPKIT_WAYLAND_DESTRUCTOR(wl_shm)
APPKIT_WAYLAND_DESTRUCTOR(wl_seat)
APPKIT_WAYLAND_DESTRUCTOR(wl_output)
APPKIT_WAYLAND_DESTRUCTOR(wl_surface)
APPKIT_WAYLAND_DESTRUCTOR(wl_subsurface)
APPKIT_WAYLAND_DESTRUCTOR(wl_buffer)
APPKIT_WAYLAND_DESTRUCTOR(wl_callback)
APPKIT_WAYLAND_DESTRUCTOR(wl_event_queue)
APPKIT_WAYLAND_DESTRUCTOR(wl_egl_window)
APPKIT_WAYLAND_DESTRUCTOR(xdg_wm_base)
APPKIT_WAYLAND_DESTRUCTOR(xdg_surface)
APPKIT_WAYLAND_DESTRUCTOR(xdg_toplevel)
APPKIT_WAYLAND_DESTRUCTOR(xdg_activation_v1)
APPKIT_WAYLAND_DESTRUCTOR(wp_presentation)

#undef APPKIT_WAYLAND_DESTRUCTOR

// A keyboard or pointer is released (the seat is bound at version 5): destroyed only on the client's side,
// the compositor would keep it until the connection ends, one more each time the seat loses the device
// and gains it again.
template <>
inline void destroyWaylandObject<struct wl_keyboard>(struct wl_keyboard* object) {
    wl_keyboard_release(object);
}

template <>
inline void destroyWaylandObject<struct wl_pointer>(struct wl_pointer* object) {
    wl_pointer_release(object);
}

template <>
inline void destroyWaylandObject<struct wp_presentation_feedback>(struct wp_presentation_feedback* object) {
    wp_presentation_feedback_destroy(object);
}

template <class T>
struct WaylandDeleter {
    void operator()(T* object) const { destroyWaylandObject(object); }
};

template <class T>
using WaylandHandle = std::unique_ptr<T, WaylandDeleter<T>>;

} // namespace appkit
