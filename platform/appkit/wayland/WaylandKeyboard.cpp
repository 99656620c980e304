// The platform's headers first: they must not meet the window system's macros.
#include <Foundation/NSLog.h>

#include "KeyRule.h"
#include "WaylandConnection.h"
#include "WaylandKeyboard.h"
#include "WaylandWindow.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace appkit {

namespace {

// The keyboard's keymap as xkbcommon compiled it.
class XkbcommonKeymap final : public Keymap {
public:
    explicit XkbcommonKeymap(xkb_keymap* keymap) : _keymap(keymap) {}

    uint32_t firstKeycode() const override { return xkb_keymap_min_keycode(_keymap); }
    uint32_t lastKeycode() const override { return xkb_keymap_max_keycode(_keymap); }
    uint32_t layoutsOf(uint32_t keycode) const override {
        return xkb_keymap_num_layouts_for_key(_keymap, keycode);
    }
    uint32_t firstLevelKeysym(uint32_t keycode, uint32_t layout) const override {
        const xkb_keysym_t* keysyms = nullptr;
        return xkb_keymap_key_get_syms_by_level(_keymap, keycode, layout, 0, &keysyms) == 1 ? keysyms[0] : 0;
    }
    std::string keyName(uint32_t keycode) const override {
        const char* name = xkb_keymap_key_get_name(_keymap, keycode);
        return name ? name : "";
    }

private:
    xkb_keymap* _keymap;
};

} // namespace

WaylandKeyboard::WaylandKeyboard(WaylandConnection& connection, wl_seat* seat)
    : _connection(connection), _keyboard(wl_seat_get_keyboard(seat)) {
    static const wl_keyboard_listener listener = {&WaylandKeyboard::keymap,    &WaylandKeyboard::enter,
                                                  &WaylandKeyboard::leave,     &WaylandKeyboard::key,
                                                  &WaylandKeyboard::modifiers, &WaylandKeyboard::repeatInfo};
    wl_keyboard_add_listener(_keyboard.get(), &listener, this);
}

void WaylandKeyboard::surfaceGone(wl_surface* surface) {
    if (_focus == surface)
        _focus = nullptr;
}

void WaylandKeyboard::keymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
    auto* self = static_cast<WaylandKeyboard*>(data);
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        close(fd);
        return;
    }
    void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (text == MAP_FAILED) {
        NSLog("Wayland: cannot read the keyboard's keymap: %s", std::strerror(errno));
        return;
    }
    if (!self->_xkb)
        self->_xkb.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    xkb_keymap* keymap =
        self->_xkb ? xkb_keymap_new_from_string(self->_xkb.get(), static_cast<const char*>(text),
                                                XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS)
                   : nullptr;
    munmap(text, size);
    if (!keymap) {
        NSLog("Wayland: the keyboard's keymap cannot be compiled; its keys are ignored");
        return;
    }
    self->_state.reset();
    self->_keymap.reset(keymap);
    self->_state.reset(xkb_state_new(keymap));
}

void WaylandKeyboard::enter(void* data, wl_keyboard*, uint32_t, wl_surface* surface, wl_array*) {
    static_cast<WaylandKeyboard*>(data)->_focus = surface;
}

void WaylandKeyboard::leave(void* data, wl_keyboard*, uint32_t, wl_surface*) {
    static_cast<WaylandKeyboard*>(data)->_focus = nullptr;
}

void WaylandKeyboard::modifiers(void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched,
                                uint32_t locked, uint32_t group) {
    auto* self = static_cast<WaylandKeyboard*>(data);
    if (self->_state)
        xkb_state_update_mask(self->_state.get(), depressed, latched, locked, 0, 0, group);
}

void WaylandKeyboard::key(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
    auto* self = static_cast<WaylandKeyboard*>(data);
    WaylandWindow* window = self->_connection.windowFor(self->_focus);
    if (state != WL_KEYBOARD_KEY_STATE_PRESSED || !self->_state || !window)
        return;
    xkb_state* keyState = self->_state.get();
    xkb_keycode_t keycode = key + 8; // evdev codes are 8 below the keymap's
    xkb_layout_index_t active = xkb_state_key_get_layout(keyState, keycode);
    auto held = [&](const char* modifier) {
        return xkb_state_mod_name_is_active(keyState, modifier, XKB_STATE_MODS_EFFECTIVE) > 0;
    };
    HeldModifiers modifiers;
    modifiers.control = held(XKB_MOD_NAME_CTRL);
    modifiers.alt = held(XKB_MOD_NAME_ALT);
    modifiers.super = held(XKB_MOD_NAME_LOGO);
    PressedKey press = pressedKey(XkbcommonKeymap(self->_keymap.get()), keycode,
                                  active == XKB_LAYOUT_INVALID ? 0 : active, modifiers);
    window->keyPressed(press);
}

} // namespace appkit
