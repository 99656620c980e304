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
    {"Ctrl+W", false, "us,ru", 0, "ctrl+w", nullptr, KeyCase::Closes},
    {"Ctrl+Q", false, "us,ru", 0, "ctrl+q", nullptr, KeyCase::Quits},
    {"US layout alone, Ctrl+Q", false, "us", 0, "ctrl+q", nullptr, KeyCase::Quits},
    {"Caps Lock, Ctrl+W", true, "us,ru", 0, "ctrl+w", nullptr, KeyCase::Closes},
    {"Caps Lock, Ctrl+Q", true, "us,ru", 0, "ctrl+q", nullptr, KeyCase::Quits},
    {"Russian layout after a US one, Ctrl+the W key", false, "us,ru", 1, "ctrl+Cyrillic_tse", nullptr,
     KeyCase::Closes},
    {"Russian layout after a US one, Ctrl+the Q key", false, "us,ru", 1, "ctrl+Cyrillic_shorti", nullptr,
     KeyCase::Quits},
    {"Russian layout alone, Ctrl+the W key", false, "ru", 0, "ctrl+Cyrillic_tse", nullptr, KeyCase::Closes},
    {"Russian layout alone, Ctrl+the Q key", false, "ru", 0, "ctrl+Cyrillic_shorti", nullptr, KeyCase::Quits},
    // Hebrew has punctuation where US has Q and W: its keys count by their place too.
    {"Hebrew layout alone, Ctrl+the W key", false, "il", 0, "ctrl+apostrophe", nullptr, KeyCase::Closes},
    {"Hebrew layout alone, Ctrl+the Q key", false, "il", 0, "ctrl+slash", nullptr, KeyCase::Quits},
    // A Latin layout: the letter counts, not the place (A is where US has Q). Nothing, then the marker.
    {"French layout, Ctrl+A", false, "fr", 0, "ctrl+a", "ctrl+w", KeyCase::Closes},
    {"Ctrl+Alt+Q", false, "us,ru", 0, "ctrl+alt+q", "ctrl+w", KeyCase::Closes},
    {"Ctrl+Super+W", false, "us,ru", 0, "ctrl+super+w", "ctrl+q", KeyCase::Quits},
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
