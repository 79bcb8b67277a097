// The one model of which key types a character: the table a compiled keymap
// becomes, and the lookup each typing path asks with its own rules.
#include "keyboard/layout/layout_model.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <optional>
#include <string>

#include "xkb_support.h"

namespace {

using layout::Keymap;
using layout::KeyType;
using layout::LEVEL3;
using layout::LOCK;
using layout::Place;
using layout::Rules;
using layout::SHIFT;

using Context = std::unique_ptr<xkb_context, decltype(&xkb_context_unref)>;
using XkbKeymap = std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)>;
using State = std::unique_ptr<xkb_state, decltype(&xkb_state_unref)>;

XkbKeymap compiled(const std::string& text) {
    static const Context ctx(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES), xkb_context_unref);
    return XkbKeymap(xkb_keymap_new_from_string(ctx.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                XKB_KEYMAP_COMPILE_NO_FLAGS),
                     xkb_keymap_unref);
}

Keymap table(const char* layouts) {
    const XkbKeymap map = compiled(keymap_of(layouts));
    return map ? layout::table_of(map.get()) : Keymap{};
}

// Each path's rules, as its planner asks.
Rules x11_rules(unsigned locked = 0, int active = 0) {
    Rules r;
    r.holds = {0, SHIFT};
    r.locked = locked;
    r.active_group = active;
    return r;
}
Rules virtual_keyboard_rules() {
    Rules r;
    r.holds = {0, SHIFT, LEVEL3, SHIFT | LEVEL3};
    r.main_block_first = true;
    r.lowest = 8;
    r.highest = 255;
    return r;
}
Rules portal_rules(std::vector<int> groups = {0}) {
    Rules r;
    r.reach = Rules::Reach::level_keys;
    r.desktop_picks = true;
    r.groups = std::move(groups);
    return r;
}

std::optional<Place> find(const Keymap& map, const Rules& rules, char32_t c) {
    const layout::Index index = layout::lookup(map, rules);
    const auto it = index.find(Keystroke::character(c));
    if (it == index.end()) return std::nullopt;
    return it->second;
}

// Where the paths' rules differ, the answers must too: what a path may hold,
// whether the keypad's keys count, whether the desktop picks the key.
TEST(LayoutModel, EachPathsRulesGiveItsOwnAnswer) {
    const Keymap de = table("de"), us = table("us");
    ASSERT_FALSE(de.keys.empty());
    const struct {
        const char* name;
        const Keymap& map;
        Rules rules;
        char32_t c;
        std::optional<std::uint32_t> code;  // XKB keycode
        int level;
        unsigned mods;
    } cases[] = {
        // AltGr+Q: the virtual keyboard and the portal reach the third level,
        // XTest holds Shift at most.
        {"x11 @", de, x11_rules(), U'@', std::nullopt, 0, 0},
        {"vk @", de, virtual_keyboard_rules(), U'@', 24, 2, LEVEL3},
        {"portal @", de, portal_rules(), U'@', 24, 2, LEVEL3},
        // The fourth level (AltGr with Shift): only the virtual keyboard.
        {"vk 1/8", de, virtual_keyboard_rules(), U'⅛', 11, 3, SHIFT | LEVEL3},
        {"portal 1/8", de, portal_rules(), U'⅛', std::nullopt, 0, 0},
        {"x11 1/8", de, x11_rules(), U'⅛', std::nullopt, 0, 0},
        // The keypad's parenthesis needs no Shift; the virtual keyboard takes
        // the main block's 9 with Shift, which every program knows.
        {"x11 (", us, x11_rules(), U'(', 187, 0, 0},
        {"vk (", us, virtual_keyboard_rules(), U'(', 18, 1, SHIFT},
    };
    for (const auto& c : cases) {
        const auto place = find(c.map, c.rules, c.c);
        if (!c.code) {
            EXPECT_FALSE(place) << c.name << " at " << place->code;
            continue;
        }
        ASSERT_TRUE(place) << c.name;
        EXPECT_EQ(place->code, *c.code) << c.name;
        EXPECT_EQ(place->level, c.level) << c.name;
        EXPECT_EQ(place->mods, c.mods) << c.name;
    }
}

// A hand-made keymap where the desktop's pick and the best key part: 'q' is
// first on a fourth level (out of the desktop's reach), then on a key of its own.
TEST(LayoutModel, TheDesktopsFirstFindIsItsKeyReachedOrNot) {
    Keymap map;
    map.types = {KeyType{0, {}},
                 KeyType{SHIFT | LEVEL3, {{SHIFT, 1}, {LEVEL3, 2}, {SHIFT | LEVEL3, 3}}}};
    map.keys = {
        {10, {{1, {'x', 'X', 'y', 'q'}}}},
        {20, {{0, {'q'}}}},
        {50, {{0, {0xffe1}}}},  // Shift_L
        {92, {{0, {0xfe03}}}},  // ISO_Level3_Shift
    };
    EXPECT_FALSE(find(map, portal_rules(), U'q')) << "the desktop would press key 10";
    EXPECT_EQ(find(map, portal_rules(), U'y')->level, 2);
    EXPECT_EQ(find(map, virtual_keyboard_rules(), U'q')->code, 20u);
    EXPECT_EQ(find(map, x11_rules(), U'q')->code, 20u);
    // Without its Level 3 Shift key the desktop reaches no third level.
    map.keys.pop_back();
    EXPECT_FALSE(find(map, portal_rules(), U'y'));
    EXPECT_EQ(find(map, portal_rules(), U'X')->level, 1);
}

// A dead key waits for the next key and types nothing itself: its level is
// known as one, and no character is ever typed on it.
TEST(LayoutModel, DeadKeysTypeNoCharacter) {
    const struct {
        const char* layouts;
        Rules rules;
    } cases[] = {
        {"de", virtual_keyboard_rules()},
        {"us(intl)", virtual_keyboard_rules()},
        {"us(intl)", x11_rules()},
        {"fr", portal_rules()},
    };
    for (const auto& c : cases) {
        const Keymap map = table(c.layouts);
        std::size_t dead = 0;
        for (const Place& p : layout::levels(map, c.rules)) dead += layout::is_dead_key(p.sym);
        EXPECT_GT(dead, 0u) << c.layouts << " has dead keys";
        for (const auto& [k, p] : layout::lookup(map, c.rules))
            EXPECT_FALSE(layout::is_dead_key(p.sym)) << c.layouts << " U+" << std::hex << k.code;
    }
    // us(intl): the apostrophe key is dead on its first two levels; the
    // apostrophe itself is on the third, out of XTest's reach.
    const Keymap intl = table("us(intl)");
    const auto apostrophe = find(intl, virtual_keyboard_rules(), U'\'');
    ASSERT_TRUE(apostrophe);
    EXPECT_EQ(apostrophe->code, 48u);
    EXPECT_EQ(apostrophe->mods, LEVEL3);
    EXPECT_FALSE(find(intl, x11_rules(), U'\''));
}

// Caps Lock: an alphabetic key's level follows Lock, a digit's does not.
TEST(LayoutModel, ALevelOfAnAlphabeticKeyDependsOnLock) {
    // As xkeyboard-config has FOUR_LEVEL_ALPHABETIC: Lock acts as Shift on
    // both halves of the key.
    const KeyType four_level_alphabetic{SHIFT | LOCK | LEVEL3,
                                        {{SHIFT, 1},
                                         {LOCK, 1},
                                         {LEVEL3, 2},
                                         {SHIFT | LEVEL3, 3},
                                         {LOCK | LEVEL3, 3},
                                         {SHIFT | LOCK | LEVEL3, 2}}};
    Keymap hand;
    hand.types = {four_level_alphabetic};
    hand.keys = {{30, {{0, {'x', 'X', 'y', 'Y'}}}}};
    const Keymap us = table("us");
    const struct {
        const char* name;
        const Keymap& map;
        Rules rules;
        char32_t c;
        unsigned mods;
        bool lock;
    } cases[] = {
        {"us a", us, x11_rules(), U'a', 0, true},
        {"us A", us, x11_rules(), U'A', SHIFT, true},
        {"us a, Caps Lock on", us, x11_rules(LOCK), U'a', SHIFT, true},
        {"us A, Caps Lock on", us, x11_rules(LOCK), U'A', 0, true},
        {"us 1, Caps Lock on", us, x11_rules(LOCK), U'1', 0, false},
        {"us !, Caps Lock on", us, x11_rules(LOCK), U'!', SHIFT, false},
        {"X, Caps Lock on", hand,
         [] {
             Rules r = virtual_keyboard_rules();
             r.locked = LOCK;
             return r;
         }(),
         U'X', 0, true},
        {"y, Caps Lock on", hand,
         [] {
             Rules r = virtual_keyboard_rules();
             r.locked = LOCK;
             return r;
         }(),
         U'y', SHIFT | LEVEL3, true},
        {"Y", hand, virtual_keyboard_rules(), U'Y', SHIFT | LEVEL3, true},
    };
    for (const auto& c : cases) {
        const auto place = find(c.map, c.rules, c.c);
        ASSERT_TRUE(place) << c.name;
        EXPECT_EQ(place->mods, c.mods) << c.name;
        EXPECT_EQ(place->lock, c.lock) << c.name;
    }
}

// Several groups: XTest keeps the active group where it can (a group change
// costs a keymap notify), the virtual keyboard takes the first; a key of one
// group types the same in any.
TEST(LayoutModel, TheActiveGroupWinsATieWhereAPathAsks) {
    const Keymap us_de = table("us,de");
    ASSERT_EQ(us_de.num_groups, 2);
    const struct {
        const char* name;
        Rules rules;
        char32_t c;
        std::uint32_t code;
        int group;
    } cases[] = {
        // 'y' is AD06 on "us" and AB01 on "de" (the keys swap).
        {"x11 active us", x11_rules(0, 0), U'y', 29, 0},
        {"x11 active de", x11_rules(0, 1), U'y', 52, 1},
        {"vk", virtual_keyboard_rules(), U'y', 29, 0},
        {"x11 active de, ü only there", x11_rules(0, 1), U'ü', 34, 1},
        {"x11 active us, ü only in de", x11_rules(0, 0), U'ü', 34, 1},
    };
    for (const auto& c : cases) {
        const auto place = find(us_de, c.rules, c.c);
        ASSERT_TRUE(place) << c.name;
        EXPECT_EQ(place->code, c.code) << c.name;
        EXPECT_EQ(place->group, c.group) << c.name;
    }
    // The portal, not knowing which group is active, takes only what each
    // group types (the desktop finds the key in the group it has active).
    EXPECT_FALSE(find(us_de, portal_rules({0, 1}), U'ü')) << "not on us";
    EXPECT_EQ(find(us_de, portal_rules({0, 1}), U'y')->code, 29u) << "the first group's key";
    EXPECT_EQ(find(us_de, portal_rules({1}), U'y')->code, 52u);
    // A key of one group is taken in any group.
    Keymap map = table("us");
    map.num_groups = 2;
    const auto space = find(map, x11_rules(0, 1), U' ');
    ASSERT_TRUE(space);
    EXPECT_TRUE(space->any_group);
}

// The table gives the level xkbcommon gives for every key, group and
// modifiers; and every place the lookup names types its character when
// pressed so. dz has a space key whose sixth level names Shift too (its
// own modifier unbound): Shift gives the second level there, not U+202F.
TEST(LayoutModel, AgreesWithXkbcommonOnEveryKey) {
    for (const char* layouts : {"us", "de", "fr", "dz", "us(intl)", "us,ru", "ch", "cz"}) {
        const XkbKeymap map = compiled(keymap_of(layouts));
        ASSERT_TRUE(map) << layouts;
        const Keymap t = layout::table_of(map.get());
        State state(xkb_state_new(map.get()), xkb_state_unref);
        for (const layout::Key& key : t.keys)
            for (std::size_t g = 0; g < key.groups.size(); ++g)
                for (const unsigned mods : {0u, SHIFT, LOCK, SHIFT | LOCK, LEVEL3, SHIFT | LEVEL3,
                                            LOCK | LEVEL3, 16u, 16u | SHIFT}) {
                    xkb_state_update_mask(state.get(), mods, 0, 0, 0, 0,
                                          static_cast<xkb_layout_index_t>(g));
                    const auto type = static_cast<std::size_t>(key.groups[g].type);
                    EXPECT_EQ(layout::level_for(t.types[type], mods),
                              static_cast<int>(xkb_state_key_get_level(
                                  state.get(), key.code, static_cast<xkb_layout_index_t>(g))))
                        << layouts << " key " << key.code << " group " << g << " mods " << mods;
                }
        for (const Rules& rules : {virtual_keyboard_rules(), x11_rules(LOCK, 1)})
            for (const auto& [k, p] : layout::lookup(t, rules)) {
                xkb_state_update_mask(state.get(), p.mods, 0, rules.locked, 0, 0,
                                      static_cast<xkb_layout_index_t>(p.group));
                EXPECT_EQ(static_cast<int>(xkb_state_key_get_level(
                              state.get(), p.code, static_cast<xkb_layout_index_t>(p.group))),
                          p.level)
                    << layouts << " U+" << std::hex << k.code << " key " << std::dec << p.code;
                // Caps Lock aside (xkbcommon changes the case of what it does not consume).
                if (!rules.locked) {
                    EXPECT_EQ(xkb_state_key_get_one_sym(state.get(), p.code), p.sym)
                        << layouts << " U+" << std::hex << k.code << " key " << std::dec << p.code;
                }
            }
    }
}

}  // namespace
