#pragma once
// The keyboard states the platform's keys must hold in, for every backend whose keyboard is the X
// server's (X11, and Weston's X11 backend, which takes its keymap and state from the X server).

#include "XClient.h"

namespace testing_support {

// A key typed in a keyboard state, and what it must do to bundle-app's one window, whose application is
// told not to quit when its last window closes.
struct KeyCase {
    const char* name;
    bool capsLock;
    const char* layouts; // the keyboard's layouts, as setxkbmap names them
    int group;           // the active one, 0 the first
    const char* keys;    // as xdotool names them
    const char* marker;  // a key that counts, typed after them, or nullptr: once it has acted, they have
    enum Outcome { Closes, Quits } outcome;
};

// With Caps Lock on, and with a second, non-Latin layout active (where Ctrl and the key that is Q or W
// on the first layout count), the keys do what they always do; with Alt or Super held too, nothing. With
// one non-Latin layout alone, Ctrl and the key where a US layout has Q or W count; with a Latin layout,
// the key's own letter does, wherever it is.
inline constexpr KeyCase kKeyCases[] = {
    {.name = "Ctrl+W",
     .capsLock = false,
     .layouts = "us,ru",
     .group = 0,
     .keys = "ctrl+w",
     .marker = nullptr,
     .outcome = KeyCase::Closes},
    {.name = "Ctrl+Q",
     .capsLock = false,
     .layouts = "us,ru",
     .group = 0,
     .keys = "ctrl+q",
     .marker = nullptr,
     .outcome = KeyCase::Quits},
    {.name = "US layout alone, Ctrl+Q",
     .capsLock = false,
     .layouts = "us",
     .group = 0,
     .keys = "ctrl+q",
     .marker = nullptr,
     .outcome = KeyCase::Quits},
    {.name = "Caps Lock, Ctrl+W",
     .capsLock = true,
     .layouts = "us,ru",
     .group = 0,
     .keys = "ctrl+w",
     .marker = nullptr,
     .outcome = KeyCase::Closes},
    {.name = "Caps Lock, Ctrl+Q",
     .capsLock = true,
     .layouts = "us,ru",
     .group = 0,
     .keys = "ctrl+q",
     .marker = nullptr,
     .outcome = KeyCase::Quits},
    {.name = "Russian layout after a US one, Ctrl+the W key",
     .capsLock = false,
     .layouts = "us,ru",
     .group = 1,
     .keys = "ctrl+Cyrillic_tse",
     .marker = nullptr,
     .outcome = KeyCase::Closes},
    {.name = "Russian layout after a US one, Ctrl+the Q key",
     .capsLock = false,
     .layouts = "us,ru",
     .group = 1,
     .keys = "ctrl+Cyrillic_shorti",
     .marker = nullptr,
     .outcome = KeyCase::Quits},
    {.name = "Russian layout alone, Ctrl+the W key",
     .capsLock = false,
     .layouts = "ru",
     .group = 0,
     .keys = "ctrl+Cyrillic_tse",
     .marker = nullptr,
     .outcome = KeyCase::Closes},
    {.name = "Russian layout alone, Ctrl+the Q key",
     .capsLock = false,
     .layouts = "ru",
     .group = 0,
     .keys = "ctrl+Cyrillic_shorti",
     .marker = nullptr,
     .outcome = KeyCase::Quits},
    // Hebrew has punctuation where US has Q and W: its keys count by their place too.
    {.name = "Hebrew layout alone, Ctrl+the W key",
     .capsLock = false,
     .layouts = "il",
     .group = 0,
     .keys = "ctrl+apostrophe",
     .marker = nullptr,
     .outcome = KeyCase::Closes},
    {.name = "Hebrew layout alone, Ctrl+the Q key",
     .capsLock = false,
     .layouts = "il",
     .group = 0,
     .keys = "ctrl+slash",
     .marker = nullptr,
     .outcome = KeyCase::Quits},
    // A Latin layout: the letter counts, not the place (A is where US has Q). Nothing, then the marker.
    {.name = "French layout, Ctrl+A",
     .capsLock = false,
     .layouts = "fr",
     .group = 0,
     .keys = "ctrl+a",
     .marker = "ctrl+w",
     .outcome = KeyCase::Closes},
    {.name = "Ctrl+Alt+Q",
     .capsLock = false,
     .layouts = "us,ru",
     .group = 0,
     .keys = "ctrl+alt+q",
     .marker = "ctrl+w",
     .outcome = KeyCase::Closes},
    {.name = "Ctrl+Super+W",
     .capsLock = false,
     .layouts = "us,ru",
     .group = 0,
     .keys = "ctrl+super+w",
     .marker = "ctrl+q",
     .outcome = KeyCase::Quits},
};

// The bundle of the window the cases type into.
inline constexpr const char* kKeysBundle =
    "title = keys\nwidth = 200\nheight = 100\nquit-when-last-window-closes = no\n";

// Gives the X server's keyboard the case's layouts, the first one active.
bool giveKeyboardLayouts(const KeyCase& keyCase);

// Puts the keyboard in the case's state and types its keys, then its marker, through XTEST as a user's
// keyboard would. False if a key could not be typed.
bool typeKeyCase(XClient& client, const KeyCase& keyCase);

} // namespace testing_support
