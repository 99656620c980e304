#pragma once
// The platform's own keys, the same on every window system: Ctrl+Q asks the application to terminate and
// Ctrl+W closes the key window. Shift and the locks change nothing, and neither does the layout: a key is
// known by its letter on the first of the keyboard's layouts that is Latin, the active one first; where
// none is (a Russian or a Hebrew layout alone), by the letter a US layout has at its place. With Alt or
// Super held too, and for other keys, nothing happens.

#include "WindowSystem.h"

#include <cstdint>
#include <string>

namespace appkit {

enum class KeyAction { Nothing, Terminate, CloseWindow };

KeyAction platformKeyAction(const PressedKey& key);

// Whether `keysym` is a Latin letter: how a window system tells whether a layout is Latin.
inline bool isLatinLetter(uint32_t keysym) {
    return (keysym >= 'a' && keysym <= 'z') || (keysym >= 'A' && keysym <= 'Z');
}

// A keyboard's keymap as a key press is read from it, whichever library holds it (Xlib's copy of the
// server's XKB keymap on X11, xkbcommon's on Wayland). Keysyms are X keysyms, 0 (NoSymbol) for none.
class Keymap {
public:
    // The keymap's keycodes, first to last.
    virtual uint32_t firstKeycode() const = 0;
    virtual uint32_t lastKeycode() const = 0;
    // How many layouts (XKB groups) `keycode` is looked up in.
    virtual uint32_t layoutsOf(uint32_t keycode) const = 0;
    // The keysym at the first level of `keycode` in `layout`; 0 where it has none.
    virtual uint32_t firstLevelKeysym(uint32_t keycode, uint32_t layout) const = 0;
    // The XKB name of `keycode`, its place on the keyboard ("AD01" where a US layout has Q); empty where the
    // keymap names none.
    virtual std::string keyName(uint32_t keycode) const = 0;

protected:
    ~Keymap() = default;
};

// The modifiers held with a key, as the window system's keymap names them.
struct HeldModifiers {
    bool control = false;
    bool alt = false;
    bool super = false;
};

// Whether any layout of `keymap` has a Latin letter at the first level of any key.
bool hasLatinLayout(const Keymap& keymap);

// `keycode` of `keymap`, pressed with `held` while `activeLayout` is the active layout, as a window system
// reports it: its keysym at the first level of each layout, the active one first. Only a key with Control
// held can mean anything, and only for one is the keymap looked at whole (hasLatinLayout) and, where it has
// no Latin layout, the key's name read.
PressedKey pressedKey(const Keymap& keymap, uint32_t keycode, uint32_t activeLayout,
                      const HeldModifiers& held);

} // namespace appkit
