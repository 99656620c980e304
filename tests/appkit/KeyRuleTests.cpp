// The platform's own keys as the rule sees them, whatever the window system: layouts (Latin, a Latin one
// second, none Latin) × modifiers × keys. The end-to-end tests type the same keys through real seats.

#include <KeyRule.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using appkit::KeyAction;
using appkit::PressedKey;

// Keysyms at the keys where a US layout has Q, W and E, on each layout the cases use.
struct Layout {
    const char* name;
    bool latin;
    std::vector<uint32_t> q, w, e; // the key's keysym on each of the keyboard's layouts, active first
};

constexpr uint32_t kCyrillicShortI = 0x6ca; // й, where a US layout has Q
constexpr uint32_t kCyrillicTse = 0x6c3;    // ц, W
constexpr uint32_t kCyrillicU = 0x6d5;      // у, E
constexpr uint32_t kHebrewSlash = '/';      // Hebrew has '/' where a US layout has Q
constexpr uint32_t kHebrewApostrophe = '\'';

const Layout kLayouts[] = {
    {"us", true, {'q'}, {'w'}, {'e'}},
    {"us with Caps Lock or Shift", true, {'Q'}, {'W'}, {'E'}},
    {"de (Z and Y swapped, Q and W where they are)", true, {'q'}, {'w'}, {'e'}},
    {"fr (A where US has Q, Z where US has W)", true, {'a'}, {'z'}, {'e'}},
    {"ru active, us second", true, {kCyrillicShortI, 'q'}, {kCyrillicTse, 'w'}, {kCyrillicU, 'e'}},
    {"ru alone", false, {kCyrillicShortI}, {kCyrillicTse}, {kCyrillicU}},
    {"il alone", false, {kHebrewSlash}, {kHebrewApostrophe}, {0xcf7}},
};

TEST(KeyRule, ControlQQuitsAndControlWClosesOnEveryLayoutWithNoOtherModifier) {
    struct Modifiers {
        const char* name;
        bool control, alt, super;
    };
    const Modifiers modifiers[] = {
        {"none", false, false, false},     {"Ctrl", true, false, false}, {"Ctrl+Alt", true, true, false},
        {"Ctrl+Super", true, false, true}, {"Alt", false, true, false},  {"Super", false, false, true},
    };
    for (const Layout& layout : kLayouts) {
        for (const Modifiers& held : modifiers) {
            struct Key {
                const char* at; // the key, by its place on a US keyboard
                const std::vector<uint32_t>& keysyms;
                const char* name; // its XKB name
                KeyAction withControlAlone;
            };
            // On a Latin layout the letter counts, wherever the key is: French Ctrl+A (where US has Q)
            // does nothing, its Ctrl+Z (where US has W) neither.
            bool french = std::string(layout.name).rfind("fr", 0) == 0;
            const Key keys[] = {
                {"Q", layout.q, "AD01", french ? KeyAction::Nothing : KeyAction::Terminate},
                {"W", layout.w, "AD02", french ? KeyAction::Nothing : KeyAction::CloseWindow},
                {"E", layout.e, "AD03", KeyAction::Nothing},
            };
            for (const Key& key : keys) {
                PressedKey pressed;
                pressed.keysymsByLayout = key.keysyms;
                pressed.latinLayout = layout.latin;
                pressed.keyName = layout.latin ? "" : key.name;
                pressed.control = held.control;
                pressed.alt = held.alt;
                pressed.super = held.super;
                KeyAction expected =
                    held.control && !held.alt && !held.super ? key.withControlAlone : KeyAction::Nothing;
                EXPECT_EQ(appkit::platformKeyAction(pressed), expected)
                    << layout.name << ", " << held.name << ", the key where US has " << key.at;
            }
        }
    }
}

TEST(KeyRule, OnlyLatinLettersMakeALayoutLatin) {
    for (uint32_t keysym : {uint32_t{'a'}, uint32_t{'z'}, uint32_t{'A'}, uint32_t{'Z'}})
        EXPECT_TRUE(appkit::isLatinLetter(keysym)) << keysym;
    for (uint32_t keysym : {uint32_t{'/'}, uint32_t{'1'}, uint32_t{'@'}, uint32_t{'['}, uint32_t{'`'},
                            uint32_t{'{'}, kCyrillicShortI, uint32_t{0xcf7}})
        EXPECT_FALSE(appkit::isLatinLetter(keysym)) << keysym;
}

} // namespace
