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
    bool secondLayout;  // Russian, after a US one
    const char* keys;   // as xdotool names them
    const char* marker; // a key that counts, typed after them, or nullptr: once it has acted, they have
    enum Outcome { Closes, Quits } outcome;
};

// With Caps Lock on, and with a second, non-Latin layout active (where Ctrl and the key that is Q or W
// on the first layout count), the keys do what they always do; with Alt or Super held too, nothing.
inline constexpr KeyCase kKeyCases[] = {
    {"Ctrl+W", false, false, "ctrl+w", nullptr, KeyCase::Closes},
    {"Ctrl+Q", false, false, "ctrl+q", nullptr, KeyCase::Quits},
    {"Caps Lock, Ctrl+W", true, false, "ctrl+w", nullptr, KeyCase::Closes},
    {"Caps Lock, Ctrl+Q", true, false, "ctrl+q", nullptr, KeyCase::Quits},
    {"Russian layout, Ctrl+the W key", false, true, "ctrl+Cyrillic_tse", nullptr, KeyCase::Closes},
    {"Russian layout, Ctrl+the Q key", false, true, "ctrl+Cyrillic_shorti", nullptr, KeyCase::Quits},
    // Nothing, then the marker's own outcome.
    {"Ctrl+Alt+Q", false, false, "ctrl+alt+q", "ctrl+w", KeyCase::Closes},
    {"Ctrl+Super+W", false, false, "ctrl+super+w", "ctrl+q", KeyCase::Quits},
};

// The bundle of the window the cases type into.
inline constexpr const char* kKeysBundle =
    "title = keys\nwidth = 200\nheight = 100\nquit-when-last-window-closes = no\n";

// Gives the X server's keyboard a US and a Russian layout, the US one active.
bool giveKeyboardTwoLayouts();

// Puts the keyboard in the case's state and types its keys, then its marker, through XTEST as a user's
// keyboard would. False if a key could not be typed.
bool typeKeyCase(XClient& client, const KeyCase& keyCase);

} // namespace testing_support
