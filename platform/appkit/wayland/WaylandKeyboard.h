#pragma once
// The keyboard on Wayland: the seat's wl_keyboard, its keymap (xkbcommon) and which surface has its
// focus. Key presses go to the window whose surface has the focus, as the keyboard's layouts see them.

#include "WaylandHandles.h"

#include <xkbcommon/xkbcommon.h>

#include <memory>

namespace appkit {

class WaylandConnection;

template <class T, void (*unref)(T*)>
struct XkbUnref {
    void operator()(T* object) const { unref(object); }
};

class WaylandKeyboard {
public:
    WaylandKeyboard(WaylandConnection& connection, wl_seat* seat);
    WaylandKeyboard(const WaylandKeyboard&) = delete;
    WaylandKeyboard& operator=(const WaylandKeyboard&) = delete;

    // A window's surface is going: it no longer has the focus.
    void surfaceGone(wl_surface* surface);

    // What the compositor sends.
    static void keymap(void* data, wl_keyboard* keyboard, uint32_t format, int32_t fd, uint32_t size);
    static void enter(void* data, wl_keyboard* keyboard, uint32_t serial, wl_surface* surface,
                      wl_array* keys);
    static void leave(void* data, wl_keyboard* keyboard, uint32_t serial, wl_surface* surface);
    static void key(void* data, wl_keyboard* keyboard, uint32_t serial, uint32_t time, uint32_t key,
                    uint32_t state);
    static void modifiers(void* data, wl_keyboard* keyboard, uint32_t serial, uint32_t depressed,
                          uint32_t latched, uint32_t locked, uint32_t group);
    static void repeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}

private:
    WaylandConnection& _connection;
    WaylandHandle<wl_keyboard> _keyboard;
    std::unique_ptr<xkb_context, XkbUnref<xkb_context, &xkb_context_unref>> _xkb;
    std::unique_ptr<xkb_keymap, XkbUnref<xkb_keymap, &xkb_keymap_unref>> _keymap;
    std::unique_ptr<xkb_state, XkbUnref<xkb_state, &xkb_state_unref>> _state;
    wl_surface* _focus = nullptr;
};

} // namespace appkit
