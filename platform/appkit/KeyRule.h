#pragma once
// The platform's own keys, the same on every window system: Ctrl+Q asks the application to terminate and
// Ctrl+W closes the key window. Shift and the locks change nothing, and neither does the layout: a key is
// known by its letter on the first of the keyboard's layouts that is Latin, the active one first; where
// none is (a Russian or a Hebrew layout alone), by the letter a US layout has at its place. With Alt or
// Super held too, and for other keys, nothing happens.

#include "WindowSystem.h"

#include <cstdint>

namespace appkit {

enum class KeyAction { Nothing, Terminate, CloseWindow };

KeyAction platformKeyAction(const PressedKey& key);

// Whether `keysym` is a Latin letter: how a window system tells whether a layout is Latin.
inline bool isLatinLetter(uint32_t keysym) {
    return (keysym >= 'a' && keysym <= 'z') || (keysym >= 'A' && keysym <= 'Z');
}

} // namespace appkit
