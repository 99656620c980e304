// The platform's headers before X11's, whose macros (None, Bool) would clash with them.
#include "X11Keyboard.h"
#include "../KeyRule.h"

#include <X11/XKBlib.h>

#include <cstring>
#include <memory>

namespace appkit {

namespace {

// XKB has at most four groups; a key has as many as its keymap gives it (NoSymbol past them).
constexpr int kGroups = 4;

// Whether any group of the keymap has a Latin letter on any key, as Xlib's copy of the keymap has it.
bool hasLatinLayout(Display* display) {
    int first = 0, last = 0;
    XDisplayKeycodes(display, &first, &last);
    for (int group = 0; group < kGroups; ++group)
        for (int keycode = first; keycode <= last; ++keycode)
            if (isLatinLetter(static_cast<uint32_t>(
                    XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), group, 0))))
                return true;
    return false;
}

struct KeyboardFree {
    void operator()(XkbDescPtr description) const { XkbFreeKeyboard(description, 0, True); }
};

// The XKB name of the key: its place on the keyboard. Asked of the server, for the keymap it has now.
std::string keyName(Display* display, KeyCode keycode) {
    std::unique_ptr<XkbDescRec, KeyboardFree> description(XkbGetMap(display, 0, XkbUseCoreKbd));
    if (!description || XkbGetNames(display, XkbKeyNamesMask, description.get()) != Success ||
        !description->names || !description->names->keys || keycode < description->min_key_code ||
        keycode > description->max_key_code)
        return {};
    const char* name = description->names->keys[keycode].name;
    return std::string(name, strnlen(name, XkbKeyNameLength));
}

} // namespace

PressedKey x11PressedKey(Display* display, const XKeyEvent& event) {
    PressedKey key;
    auto keycode = static_cast<KeyCode>(event.keycode);
    int active = XkbGroupForCoreState(event.state);
    for (int offset = 0; offset < kGroups; ++offset) {
        int group = (active + offset) % kGroups;
        KeySym keysym = XkbKeycodeToKeysym(display, keycode, group, 0);
        if (keysym != NoSymbol)
            key.keysymsByLayout.push_back(static_cast<uint32_t>(keysym));
    }
    // Alt and Super on the modifiers every keymap puts them on.
    key.control = event.state & ControlMask;
    key.alt = event.state & Mod1Mask;
    key.super = event.state & Mod4Mask;
    // Only a key with Control held can mean anything, and only there is the keymap looked at whole.
    if (key.control) {
        key.latinLayout = hasLatinLayout(display);
        if (!key.latinLayout)
            key.keyName = keyName(display, keycode);
    }
    return key;
}

} // namespace appkit
