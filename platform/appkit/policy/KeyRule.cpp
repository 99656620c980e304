#include "KeyRule.h"

#include <cctype>
#include <cstring>
#include <string>

namespace appkit {

namespace {

// The letter a US layout has at the key of XKB name `name` (its place on the keyboard), or 0.
int usLetterAt(const std::string& name) {
    struct Row {
        const char* prefix;
        const char* letters;
    };
    static constexpr Row kRows[] = {{"AD", "qwertyuiop"}, {"AC", "asdfghjkl"}, {"AB", "zxcvbnm"}};
    if (name.size() != 4 || !std::isdigit(static_cast<unsigned char>(name[2])) ||
        !std::isdigit(static_cast<unsigned char>(name[3])))
        return 0;
    int column = (name[2] - '0') * 10 + (name[3] - '0');
    for (const Row& row : kRows)
        if (name.compare(0, 2, row.prefix) == 0 && column >= 1 &&
            column <= static_cast<int>(std::strlen(row.letters)))
            return row.letters[column - 1];
    return 0;
}

// The key's letter on the first layout that has a Latin one at that key, the active layout first; with
// no Latin layout at all, the letter a US layout has at the key's place, as a user of such a keyboard
// expects. 0 for none.
int letterOf(const PressedKey& key) {
    if (!key.latinLayout)
        return usLetterAt(key.keyName);
    for (uint32_t keysym : key.keysymsByLayout)
        if (keysym >= 0x20 && keysym <= 0x7e) // Latin keysyms are their ASCII codes
            return std::tolower(static_cast<int>(keysym));
    return 0;
}

} // namespace

bool hasLatinLayout(const Keymap& keymap) {
    for (uint32_t keycode = keymap.firstKeycode(); keycode <= keymap.lastKeycode(); ++keycode)
        for (uint32_t layout = 0; layout < keymap.layoutsOf(keycode); ++layout)
            if (isLatinLetter(keymap.firstLevelKeysym(keycode, layout)))
                return true;
    return false;
}

PressedKey pressedKey(const Keymap& keymap, uint32_t keycode, uint32_t activeLayout,
                      const HeldModifiers& held) {
    PressedKey key;
    uint32_t layouts = keymap.layoutsOf(keycode);
    for (uint32_t offset = 0; offset < layouts; ++offset)
        if (uint32_t keysym = keymap.firstLevelKeysym(keycode, (activeLayout % layouts + offset) % layouts))
            key.keysymsByLayout.push_back(keysym);
    key.control = held.control;
    key.alt = held.alt;
    key.super = held.super;
    if (key.control) {
        key.latinLayout = hasLatinLayout(keymap);
        if (!key.latinLayout)
            key.keyName = keymap.keyName(keycode);
    }
    return key;
}

KeyAction platformKeyAction(const PressedKey& key) {
    if (!key.control || key.alt || key.super)
        return KeyAction::Nothing;
    switch (letterOf(key)) {
    case 'q':
        return KeyAction::Terminate;
    case 'w':
        return KeyAction::CloseWindow;
    default:
        return KeyAction::Nothing;
    }
}

} // namespace appkit
