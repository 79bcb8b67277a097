// The virtual keyboard's keymaps: which one the keyboard still holds as the
// seat tells of keymaps, whether a code goes on the user's own keymap, when a
// stretch needs one handed over; and what a program that passes keys on can
// take from the user's keymap.
#include "keyboard/virtual_keyboard/handed_keymaps.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "keyboard/virtual_keyboard/pass_on.h"
#include "xkb_support.h"

namespace {

using wayland::HandedKeymaps;
using wayland::Reader;
using wayland::UserLayout;

std::vector<char32_t> held(const HandedKeymaps& k, bool on_user, const HandedKeymaps::Layout& l) {
    const auto span = k.held_for(on_user, l);
    return {span.begin(), span.end()};
}

TEST(PassOn, OnlyTheFirstLayoutsKeysGoToAProgramThatPassesKeysOn) {
    struct Case {
        const char* layouts;  // nullptr: the seat has told of no keymap
        std::u32string code;
        std::optional<char32_t> refused;  // the keystroke refused, 0 for a key
        std::string layout_name;          // of the layout that has it
    };
    const Case cases[] = {
        {"us", U"abc1\n", std::nullopt, ""},
        {"us,ru", U"abc\t", std::nullopt, ""},
        {"us,ru", U"a\u0436b", U'\u0436', "Russian"},
        {"us", U"a\u20ac", U'\u20ac', ""},
        {"ru,us", U"a", U'a', "English (US)"},
        {nullptr, U"a", U'a', ""},
        {nullptr, U"\n", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layouts ? c.layouts : "none") + ", case " +
                     std::to_string(&c - cases));
        std::shared_ptr<const UserLayout> layout;
        if (c.layouts) {
            layout = UserLayout::from_text(keymap_of(c.layouts));
            ASSERT_TRUE(layout) << "xkeyboard-config lacks " << c.layouts;
        }
        const auto refusal = wayland::pass_on_refusal(keystrokes(c.code), layout.get());
        ASSERT_EQ(refusal.has_value(), c.refused.has_value());
        if (!refusal) continue;
        EXPECT_EQ(refusal->why, Refusal::Why::not_passed_on);
        EXPECT_EQ(refusal->character, *c.refused);
        EXPECT_EQ(refusal->layout, c.layout_name);
    }
}

TEST(HandedKeymaps, WhatTheKeyboardHoldsCountsOnlyWhileTheSeatSaysSo) {
    const std::string us = keymap_of("us");
    HandedKeymaps k;
    k.seat_told(us);
    const HandedKeymaps::Layout users = k.user_layout();
    ASSERT_TRUE(users);
    // A keymap of ours is never taken for the user's.
    k.seat_told(wayland::keymap_text({}));
    EXPECT_EQ(k.user_layout(), users);

    const std::vector<char32_t> ours = {U'\u0436', U'\u0437'};
    k.handed(ours, nullptr);
    EXPECT_TRUE(held(k, false, users).empty()) << "counts only once the seat tells of it";
    k.seat_told(wayland::keymap_text(ours));
    EXPECT_EQ(held(k, false, users), ours);
    EXPECT_TRUE(held(k, true, users).empty()) << "ours is no use to a plan on the user's";
    EXPECT_TRUE(k.gives_back(users));
    EXPECT_EQ(k.user_layout(), users);
    // A keymap the seat could not hand us: nothing is known to be held.
    k.seat_told(std::nullopt);
    EXPECT_TRUE(held(k, false, users).empty());
    EXPECT_FALSE(k.gives_back(users));

    k.handed(ours, users);
    k.seat_told(users->keymap_with(ours));
    EXPECT_EQ(held(k, true, users), ours);
    // Another handed over: the one before no longer counts, nor this one
    // until the seat tells of it.
    k.handed(std::vector<char32_t>{U'\u0436'}, users);
    EXPECT_TRUE(held(k, true, users).empty());
    k.handed(ours, users);
    k.seat_told(users->keymap_with(ours));
    EXPECT_TRUE(held(k, false, users).empty());
    EXPECT_EQ(k.user_layout(), users) << "the user's with our extras is ours";
    EXPECT_TRUE(k.gives_back(users)) << "the extras are ours";

    k.handed({}, users);
    k.seat_told(users->keymap_with({}));
    EXPECT_FALSE(k.gives_back(users)) << "the user's own is on the seat already";
    EXPECT_EQ(k.user_layout(), users);

    // The user's keyboard with another layout: the seat's keymap is theirs.
    k.seat_told(keymap_of("de"));
    ASSERT_TRUE(k.user_layout());
    EXPECT_NE(k.user_layout(), users);
    EXPECT_TRUE(held(k, true, k.user_layout()).empty());
    EXPECT_FALSE(k.gives_back(k.user_layout()));
}

TEST(HandedKeymaps, ACodeGoesOnTheUsersKeymapWhereItHasRoom) {
    const auto us = UserLayout::from_text(keymap_of("us"));
    ASSERT_TRUE(us);
    std::u32string many;  // more characters than the empty keycodes hold
    for (char32_t c = U'\u4e00'; many.size() <= us->extra_capacity(); ++c) many += c;
    enum class Held { nothing, ours, users };
    struct Case {
        Held held;
        bool layout_known;
        Reader reader;
        std::u32string code;
        bool on_user_layout;
    };
    const Case cases[] = {
        {Held::nothing, false, Reader::utf32, U"abc", false},
        {Held::nothing, true, Reader::utf32, U"abc", true},
        {Held::nothing, true, Reader::utf16, U"abc", true},
        {Held::nothing, true, Reader::utf32, U"a\u0436", true},
        {Held::nothing, true, Reader::utf16, U"a\u0436", false},
        {Held::nothing, true, Reader::utf32, many, false},
        {Held::ours, true, Reader::utf32, U"abc", true},
        // Tab and Enter alone go on whichever keymap the keyboard holds.
        {Held::nothing, true, Reader::utf32, U"\n", true},
        {Held::ours, true, Reader::utf32, U"\n", false},
        {Held::users, true, Reader::utf16, U"\t\n", true},
        {Held::users, false, Reader::utf32, U"\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        HandedKeymaps k;
        if (c.held == Held::ours) k.handed({}, nullptr);
        if (c.held == Held::users) k.handed({}, us);
        const HandedKeymaps::Layout layout = c.layout_known ? us : nullptr;
        EXPECT_EQ(k.types_on_user_layout(keystrokes(c.code), c.reader, layout), c.on_user_layout);
    }
}

TEST(HandedKeymaps, AStretchBringsAKeymapWhereTheKeyboardLacksIt) {
    const auto us = UserLayout::from_text(keymap_of("us"));
    ASSERT_TRUE(us);
    wayland::Stretch bare;  // types on the keymap the keyboard holds
    bare.presses.push_back({});
    wayland::Stretch bringing = bare;
    bringing.keymap = wayland::keymap_text({});
    const wayland::Stretch no_keys;

    HandedKeymaps k;
    EXPECT_TRUE(k.needs_keymap(bare, false, us)) << "no key may come before a keymap";
    EXPECT_TRUE(k.needs_keymap(no_keys, true, us));
    k.handed({}, nullptr);
    EXPECT_FALSE(k.needs_keymap(bare, false, us));
    EXPECT_TRUE(k.needs_keymap(bringing, false, us));
    EXPECT_TRUE(k.needs_keymap(bare, true, us)) << "ours is held, not the user's";
    EXPECT_FALSE(k.needs_keymap(no_keys, true, us));
    k.handed({}, us);
    EXPECT_FALSE(k.needs_keymap(bare, true, us));
    EXPECT_TRUE(k.needs_keymap(bare, true, UserLayout::from_text(keymap_of("de"))));

    EXPECT_EQ(HandedKeymaps::keymap_for(bringing, true, us), bringing.keymap);
    EXPECT_EQ(HandedKeymaps::keymap_for(bare, true, us), us->keymap_with({}));
    EXPECT_EQ(HandedKeymaps::keymap_for(bare, false, us), wayland::keymap_text({}));
}

}  // namespace
