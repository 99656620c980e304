// The platform's own keys as the rule sees them, whatever the window system: layouts (Latin, a Latin one
// second, none Latin) × modifiers × keys; and how both window systems read a pressed key from a keymap.
// The end-to-end tests type the same keys through real seats.

#include <KeyRule.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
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
    {.name = "us", .latin = true, .q = {'q'}, .w = {'w'}, .e = {'e'}},
    {.name = "us with Caps Lock or Shift", .latin = true, .q = {'Q'}, .w = {'W'}, .e = {'E'}},
    {.name = "de (Z and Y swapped, Q and W where they are)",
     .latin = true,
     .q = {'q'},
     .w = {'w'},
     .e = {'e'}},
    {.name = "fr (A where US has Q, Z where US has W)", .latin = true, .q = {'a'}, .w = {'z'}, .e = {'e'}},
    {.name = "ru active, us second",
     .latin = true,
     .q = {kCyrillicShortI, 'q'},
     .w = {kCyrillicTse, 'w'},
     .e = {kCyrillicU, 'e'}},
    {.name = "ru alone", .latin = false, .q = {kCyrillicShortI}, .w = {kCyrillicTse}, .e = {kCyrillicU}},
    {.name = "il alone", .latin = false, .q = {kHebrewSlash}, .w = {kHebrewApostrophe}, .e = {0xcf7}},
};

TEST(KeyRule, ControlQQuitsAndControlWClosesOnEveryLayoutWithNoOtherModifier) {
    struct Modifiers {
        const char* name;
        bool control, alt, super;
    };
    const Modifiers modifiers[] = {
        {.name = "none", .control = false, .alt = false, .super = false},
        {.name = "Ctrl", .control = true, .alt = false, .super = false},
        {.name = "Ctrl+Alt", .control = true, .alt = true, .super = false},
        {.name = "Ctrl+Super", .control = true, .alt = false, .super = true},
        {.name = "Alt", .control = false, .alt = true, .super = false},
        {.name = "Super", .control = false, .alt = false, .super = true},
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
                {.at = "Q",
                 .keysyms = layout.q,
                 .name = "AD01",
                 .withControlAlone = french ? KeyAction::Nothing : KeyAction::Terminate},
                {.at = "W",
                 .keysyms = layout.w,
                 .name = "AD02",
                 .withControlAlone = french ? KeyAction::Nothing : KeyAction::CloseWindow},
                {.at = "E", .keysyms = layout.e, .name = "AD03", .withControlAlone = KeyAction::Nothing},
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

// A keymap of a few keys, from keycode 8: each key's first-level keysym in each of its layouts (0: none),
// and its XKB name. Counts the names read: only a key that needs one has it read.
class TestKeymap final : public appkit::Keymap {
public:
    struct Key {
        std::vector<uint32_t> byLayout;
        const char* name;
    };
    explicit TestKeymap(std::vector<Key> keys) : _keys(std::move(keys)) {}

    uint32_t firstKeycode() const override { return 8; }
    uint32_t lastKeycode() const override { return 8 + static_cast<uint32_t>(_keys.size()) - 1; }
    uint32_t layoutsOf(uint32_t keycode) const override {
        return static_cast<uint32_t>(_keys[keycode - 8].byLayout.size());
    }
    uint32_t firstLevelKeysym(uint32_t keycode, uint32_t layout) const override {
        return _keys[keycode - 8].byLayout[layout];
    }
    std::string keyName(uint32_t keycode) const override {
        ++namesRead;
        return _keys[keycode - 8].name;
    }

    mutable int namesRead = 0;

private:
    std::vector<Key> _keys;
};

TEST(KeyRule, APressedKeyIsReadFromTheKeymapTheActiveLayoutFirst) {
    // Keycode 8 is the key where US has Q; 9 a key whose second layout alone has a symbol.
    const std::vector<TestKeymap::Key> ruThenUs = {{{kCyrillicShortI, 'q'}, "AD01"}, {{0, '1'}, "AE01"}};
    const std::vector<TestKeymap::Key> ruAlone = {{{kCyrillicShortI}, "AD01"}, {{'1'}, "AE01"}};
    // Latin only in the second layout of the last key: the keymap still has a Latin layout.
    const std::vector<TestKeymap::Key> latinLast = {{{kCyrillicShortI, kHebrewSlash}, "AD01"},
                                                    {{kCyrillicTse, 'w'}, "AD02"}};
    struct Case {
        const char* name;
        const std::vector<TestKeymap::Key>& keys;
        uint32_t keycode;
        uint32_t activeLayout;
        bool control;
        std::vector<uint32_t> keysyms;
        bool latinLayout;
        std::string keyName;
    };
    const Case cases[] = {
        {.name = "ru active, us second",
         .keys = ruThenUs,
         .keycode = 8,
         .activeLayout = 0,
         .control = true,
         .keysyms = {kCyrillicShortI, 'q'},
         .latinLayout = true,
         .keyName = ""},
        {.name = "us active, ru second",
         .keys = ruThenUs,
         .keycode = 8,
         .activeLayout = 1,
         .control = true,
         .keysyms = {'q', kCyrillicShortI},
         .latinLayout = true,
         .keyName = ""},
        {.name = "a layout without a symbol is left out",
         .keys = ruThenUs,
         .keycode = 9,
         .activeLayout = 0,
         .control = true,
         .keysyms = {'1'},
         .latinLayout = true,
         .keyName = ""},
        {.name = "an active layout past the key's own wraps around",
         .keys = ruThenUs,
         .keycode = 8,
         .activeLayout = 3,
         .control = true,
         .keysyms = {'q', kCyrillicShortI},
         .latinLayout = true,
         .keyName = ""},
        {.name = "ru alone, Control held: the key's name",
         .keys = ruAlone,
         .keycode = 8,
         .activeLayout = 0,
         .control = true,
         .keysyms = {kCyrillicShortI},
         .latinLayout = false,
         .keyName = "AD01"},
        {.name = "ru alone, no Control: nothing looked at",
         .keys = ruAlone,
         .keycode = 8,
         .activeLayout = 0,
         .control = false,
         .keysyms = {kCyrillicShortI},
         .latinLayout = true,
         .keyName = ""},
        {.name = "a Latin letter on any key of any layout",
         .keys = latinLast,
         .keycode = 8,
         .activeLayout = 0,
         .control = true,
         .keysyms = {kCyrillicShortI, kHebrewSlash},
         .latinLayout = true,
         .keyName = ""},
    };
    for (const Case& c : cases) {
        TestKeymap keymap(c.keys);
        appkit::HeldModifiers held;
        held.control = c.control;
        PressedKey key = appkit::pressedKey(keymap, c.keycode, c.activeLayout, held);
        EXPECT_EQ(key.keysymsByLayout, c.keysyms) << c.name;
        EXPECT_EQ(key.latinLayout, c.latinLayout) << c.name;
        EXPECT_EQ(key.keyName, c.keyName) << c.name;
        EXPECT_EQ(keymap.namesRead, c.keyName.empty() ? 0 : 1) << c.name;
        EXPECT_EQ(key.control, c.control) << c.name;
        EXPECT_EQ(appkit::hasLatinLayout(keymap), &c.keys != &ruAlone) << c.name;
    }
}

} // namespace
