// A key press on X11, read from Xlib's copy of the server's XKB keymap the way KeyRule.h reads any keymap.
// X11Keyboard.h has the platform's headers before X11's, whose macros (None, Bool) would clash with them.
#include "X11Keyboard.h"
#include "KeyRule.h"

#include <X11/XKBlib.h>

#include <cstring>
#include <memory>

namespace appkit {

namespace {

struct KeyboardFree {
    void operator()(XkbDescPtr description) const { XkbFreeKeyboard(description, 0, True); }
};

// The keyboard's keymap as Xlib keeps a copy of it (the keysyms), and as the server has it now (the names
// of the keys, asked of it only when needed).
class XlibKeymap final : public Keymap {
public:
    explicit XlibKeymap(Display* display) : _display(display) {
        int first = 0, last = 0;
        XDisplayKeycodes(display, &first, &last);
        _first = static_cast<uint32_t>(first);
        _last = static_cast<uint32_t>(last);
    }

    uint32_t firstKeycode() const override { return _first; }
    uint32_t lastKeycode() const override { return _last; }
    // XKB has at most four groups; a key has as many as its keymap gives it (NoSymbol past them).
    uint32_t layoutsOf(uint32_t) const override { return 4; }
    uint32_t firstLevelKeysym(uint32_t keycode, uint32_t layout) const override {
        return static_cast<uint32_t>(
            XkbKeycodeToKeysym(_display, static_cast<KeyCode>(keycode), static_cast<int>(layout), 0));
    }
    std::string keyName(uint32_t keycode) const override {
        std::unique_ptr<XkbDescRec, KeyboardFree> description(XkbGetMap(_display, 0, XkbUseCoreKbd));
        if (!description || XkbGetNames(_display, XkbKeyNamesMask, description.get()) != Success ||
            !description->names || !description->names->keys || keycode < description->min_key_code ||
            keycode > description->max_key_code)
            return {};
        const char* name = description->names->keys[keycode].name;
        return std::string(name, strnlen(name, XkbKeyNameLength));
    }

private:
    Display* _display;
    uint32_t _first = 0;
    uint32_t _last = 0;
};

} // namespace

PressedKey x11PressedKey(Display* display, const XKeyEvent& event) {
    // Alt and Super on the modifiers every keymap puts them on.
    HeldModifiers held;
    held.control = event.state & ControlMask;
    held.alt = event.state & Mod1Mask;
    held.super = event.state & Mod4Mask;
    return pressedKey(XlibKeymap(display), event.keycode,
                      static_cast<uint32_t>(XkbGroupForCoreState(event.state)), held);
}

} // namespace appkit
