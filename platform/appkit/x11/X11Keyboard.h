#pragma once
// The keyboard on X11: what a key press is, as the keyboard's layouts see it.

#include "WindowSystem.h"

#include <X11/Xlib.h>

namespace appkit {

// The key of `event` on each of the keyboard's layouts (XKB groups), the active one first, with the
// modifiers held.
PressedKey x11PressedKey(Display* display, const XKeyEvent& event);

} // namespace appkit
