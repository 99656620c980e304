// The platform's headers before X11's, whose macros (None, Bool) would clash with them.
#include "X11Keyboard.h"

#include <X11/XKBlib.h>

namespace appkit {

PressedKey x11PressedKey(Display* display, const XKeyEvent& event) {
    PressedKey key;
    auto keycode = static_cast<KeyCode>(event.keycode);
    // XKB has at most four groups; a key has as many as its keymap gives it (NoSymbol past them).
    constexpr int kGroups = 4;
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
    return key;
}

} // namespace appkit
