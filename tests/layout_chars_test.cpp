// What a desktop that takes keysyms (through the RemoteDesktop portal) can be
// trusted to type, from its keymap: it looks a keysym up in the active layout
// only and reaches three levels, and does not say which layout is active.
#include "keyboard/layout/layout_chars.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "xkb_support.h"

namespace {

TEST(LayoutChars, OnlyWhatEveryLayoutTypesOnAReachableLevel) {
    const struct {
        const char* layouts;
        char32_t c;
        std::optional<std::uint32_t> keysym;
    } cases[] = {
        {"us", U'a', XKB_KEY_a},
        {"us", U'A', XKB_KEY_A},  // with Shift
        {"us", U'1', XKB_KEY_1},  // the digit row's, not the keypad's
        {"us", U'Ж', std::nullopt},
        {"ru", U'Ж', XKB_KEY_Cyrillic_ZHE},  // the keysym the key carries
        {"ru", U'a', std::nullopt},
        // Two layouts: only what both have, whichever is active.
        {"us,ru", U'1', XKB_KEY_1},
        {"us,ru", U'-', XKB_KEY_minus},
        {"us,ru", U'a', std::nullopt},
        {"us,ru", U'Ж', std::nullopt},
        {"ru,us", U'Ж', std::nullopt},
        {"de", U'ü', XKB_KEY_udiaeresis},
        {"de", U'²', XKB_KEY_twosuperior},  // third level: AltGr
        {"de", U'⅛', std::nullopt},         // fourth level: AltGr with Shift
    };
    for (const auto& c : cases) {
        const LayoutChars chars = LayoutChars::of_keymap(keymap_of(c.layouts));
        ASSERT_FALSE(chars.empty()) << c.layouts;
        EXPECT_EQ(chars.keysym(c.c), c.keysym)
            << c.layouts << " U+" << std::hex << static_cast<std::uint32_t>(c.c);
    }
    EXPECT_TRUE(LayoutChars::of_keymap("not a keymap").empty());
}

// A desktop that tells which layout is active (KDE) types what that layout has.
TEST(LayoutChars, OneLayoutOfSeveralTypesItsOwnCharacters) {
    const struct {
        const char* layouts;
        unsigned active;
        char32_t c;
        std::optional<std::uint32_t> keysym;
    } cases[] = {
        {"us,ru", 0, U'a', XKB_KEY_a},
        {"us,ru", 0, U'Ж', std::nullopt},
        {"us,ru", 1, U'Ж', XKB_KEY_Cyrillic_ZHE},
        {"us,ru", 1, U'a', std::nullopt},
        {"us,ru", 1, U'1', XKB_KEY_1},
        {"ru,us", 1, U'a', XKB_KEY_a},
    };
    for (const auto& c : cases) {
        const LayoutChars chars = LayoutChars::of_keymap(keymap_of(c.layouts), c.active);
        EXPECT_EQ(chars.keysym(c.c), c.keysym) << c.layouts << " active " << c.active << " U+"
                                               << std::hex << static_cast<std::uint32_t>(c.c);
    }
    EXPECT_TRUE(LayoutChars::of_keymap(keymap_of("us,ru"), 2).empty()) << "no third layout";
}

// The level the desktop finds a character on, which decides the key held.
TEST(LayoutChars, EachCharacterOnTheLevelTheDesktopFindsItOn) {
    const struct {
        const char* layout;
        char32_t c;
        std::uint8_t level;
    } cases[] = {
        {"us", U'a', 0}, {"us", U'A', 1}, {"us", U'!', 1}, {"ru", U'Ж', 1},
        {"de", U'ß', 0}, {"de", U'@', 2}, {"de", U'²', 2},
    };
    for (const auto& c : cases) {
        const auto key = LayoutChars::of_keymap(keymap_of(c.layout), 0u).key(c.c);
        ASSERT_TRUE(key) << c.layout;
        EXPECT_EQ(key->level, c.level)
            << c.layout << " U+" << std::hex << static_cast<std::uint32_t>(c.c);
    }
}

// A desktop's settings name layouts by id; its keymap by their names.
TEST(KeymapLayouts, LayoutsAreFoundByTheNameTheirKeymapGivesThem) {
    KeymapLayouts shell(keymap_of("us,ru,us"));
    EXPECT_EQ(shell.names(), (std::vector<std::string>{"English (US)", "Russian", "English (US)"}));
    const auto ru = named_layout("ru");
    ASSERT_TRUE(ru);
    EXPECT_EQ(shell.index_of(ru->name), 1u);
    EXPECT_EQ(shell.index_of(named_layout("us")->name), 0u) << "the first of that name";
    EXPECT_EQ(shell.index_of(named_layout("de")->name), std::nullopt);
    EXPECT_TRUE(shell.chars(1u).keysym(U'Ж'));
    EXPECT_FALSE(shell.chars(std::nullopt).keysym(U'Ж'));
    const auto dvorak = named_layout("us+dvorak");
    ASSERT_TRUE(dvorak);
    EXPECT_EQ(dvorak->name, "English (Dvorak)");
    EXPECT_TRUE(dvorak->chars.keysym(U'a'));
    EXPECT_FALSE(named_layout("no-such-layout"));
    EXPECT_FALSE(named_layout(""));
    KeymapLayouts broken("not a keymap");
    EXPECT_TRUE(broken.names().empty());
    EXPECT_TRUE(broken.chars(std::nullopt).empty());
}

}  // namespace
