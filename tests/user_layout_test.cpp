// The virtual keyboard on the user's own keymap: characters of the layout at
// their own keys (what a program that reads key numbers passes on), the rest
// as extras on empty keycodes, kept across codes.
#include "keyboard/layout/user_layout.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "keyboard/layout/keysyms.h"
#include "xkb_support.h"

namespace {

using wayland::Press;
using wayland::Stretch;
using wayland::UserLayout;

using Context = std::unique_ptr<xkb_context, decltype(&xkb_context_unref)>;
using Keymap = std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)>;

// What a program reads from the plan: each press looked up in the keymap the
// keyboard holds (the user's until a stretch brings one), with the press's
// modifiers and layout. And the key numbers it was pressed on, for a program
// that passes keys on.
struct Reading {
    std::u32string text;
    std::vector<std::uint32_t> codes;
};
Reading read(const std::vector<Stretch>& plan, const std::string& users) {
    Context ctx(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES), xkb_context_unref);
    Reading out;
    std::string holding = users;
    for (const Stretch& s : plan) {
        if (!s.keymap.empty()) holding = s.keymap;
        Keymap map(xkb_keymap_new_from_string(ctx.get(), holding.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                              XKB_KEYMAP_COMPILE_NO_FLAGS),
                   xkb_keymap_unref);
        if (!map) return {U"<keymap did not compile>", {}};
        for (const Press& p : s.presses) {
            std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(map.get()),
                                                                         xkb_state_unref);
            xkb_state_update_mask(state.get(), p.mods | (p.shift ? 1u : 0u), 0, 0, 0, 0, p.group);
            const xkb_keysym_t sym = xkb_state_key_get_one_sym(state.get(), p.code + 8);
            out.text += sym == XKB_KEY_Return ? U'\n'
                        : sym == XKB_KEY_Tab  ? U'\t'
                                              : static_cast<char32_t>(xkb_keysym_to_utf32(sym));
            out.codes.push_back(p.code);
        }
    }
    return out;
}

std::size_t keymaps_in(const std::vector<Stretch>& plan) {
    std::size_t n = 0;
    for (const Stretch& s : plan) n += !s.keymap.empty();
    return n;
}

TEST(UserLayout, CharactersOfTheLayoutGoOnTheirOwnKeysAndNeedNoKeymap) {
    const struct {
        const char* layouts;
        std::u32string code;
        std::vector<std::uint32_t> codes;  // input event codes, as a scancode passer sends them
    } cases[] = {
        // The digits row: KEY_1 is 2, KEY_0 is 11.
        {"us", U"4006381333931", {5, 11, 11, 7, 4, 9, 2, 4, 4, 4, 10, 4, 2}},
        {"us", U"ABC-xyz-123\n", {30, 48, 46, 12, 45, 21, 44, 12, 2, 3, 4, 28}},
        // On the main block, though KEY_DOLLAR and the keypad's parenthesis
        // carry them without Shift.
        {"us", U"$(4)", {5, 10, 5, 11}},
        {"us,ru", U"Жук-7", {39, 18, 19, 12, 8}},              // the second layout, its own keys
        {"de", U"Zürich@1", {21, 26, 19, 23, 46, 35, 16, 2}},  // @ is AltGr+Q
    };
    for (const auto& c : cases) {
        const std::string users = keymap_of(c.layouts);
        const auto layout = UserLayout::from_text(users);
        ASSERT_TRUE(layout) << c.layouts;
        const auto plan =
            wayland::plan_on_layout(keystrokes(c.code), wayland::Reader::utf32, *layout, {});
        EXPECT_EQ(keymaps_in(plan), 0u) << c.layouts << ": the user's keymap types it";
        const Reading r = read(plan, users);
        EXPECT_EQ(r.text, c.code) << c.layouts;
        EXPECT_EQ(r.codes, c.codes) << c.layouts;
    }
}

// Shift and AltGr go as their keys (a program that passes keys on forwards
// keys, not modifier state): the layout names them.
TEST(UserLayout, KnowsTheKeysOfItsLevelsModifiers) {
    using Keys = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    const auto us = UserLayout::from_text(keymap_of("us"));
    ASSERT_TRUE(us && us->modifier_keys());
    ASSERT_FALSE(us->modifier_keys()->empty());
    EXPECT_EQ(us->modifier_keys()->front(), (std::pair<std::uint32_t, std::uint32_t>{1, 42}));
    const auto de = UserLayout::from_text(keymap_of("de"));
    ASSERT_TRUE(de && de->modifier_keys());
    EXPECT_EQ(*de->modifier_keys(), (Keys{{1, 42}, {0x80, 100}})) << "Shift_L, and AltGr on Mod5";
    EXPECT_EQ(UserLayout::from_text(keymap_of("us,ru"))->layout_name(1), "Russian");
}

// Characters the layout lacks go on its empty keycodes, two a key; the
// keymap that brings them is the user's with them added, and later codes
// with the same characters bring none.
TEST(UserLayout, CharactersItLacksAreAddedOnceAndKept) {
    const std::string users = keymap_of("us");
    const auto layout = UserLayout::from_text(users);
    ASSERT_TRUE(layout);
    ASSERT_GE(layout->extra_capacity(), 4u);
    const auto first =
        wayland::plan_on_layout(keystrokes(U"Жук-1😀"), wayland::Reader::utf32, *layout, {});
    ASSERT_EQ(keymaps_in(first), 1u);
    EXPECT_EQ(read(first, users).text, U"Жук-1😀");
    const std::vector<char32_t> held = first.back().chars;
    // The code's own first, on the first free keys, then the kept ones.
    std::vector<char32_t> want = {U'Ж', U'у', U'к', U'😀'};
    for (char32_t c : layout->kept())
        if (std::find(want.begin(), want.end(), c) == want.end()) want.push_back(c);
    EXPECT_EQ(held, want);
    // The digits and the hyphen stay on their own keys under the new keymap.
    EXPECT_EQ(read(first, users).codes[3], 12u);
    const auto again =
        wayland::plan_on_layout(keystrokes(U"кЖ-2\n"), wayland::Reader::utf32, *layout, held);
    EXPECT_EQ(keymaps_in(again), 0u) << "held from the code before";
    EXPECT_EQ(read(again, layout->keymap_with(held)).text, U"кЖ-2\n");
    EXPECT_EQ(layout->extras_needed(keystrokes(U"Жук-1😀Ж\n")), 4u);
    EXPECT_EQ(layout->extras_needed(keystrokes(U"4006381333931")), 0u);
    // More than the empty keycodes hold: afresh, with only the new code's.
    std::u32string many;
    for (char32_t c = U'α'; many.size() < layout->extra_capacity() + 3; ++c) many += c;
    const auto overflow =
        wayland::plan_on_layout(keystrokes(many), wayland::Reader::utf32, *layout, held);
    EXPECT_EQ(read(overflow, layout->keymap_with(held)).text, many);
    EXPECT_GE(keymaps_in(overflow), 2u);
}

// A shift on "us": EAN-13, marking codes, Cyrillic from QR codes, URLs, an
// emoji now and then. Each code planned on what the code before left held, as
// the keyboard does: the first that lacks characters brings one keymap, with
// the kept ones, and no code after it brings another (every keymap makes each
// program of the seat compile one).
TEST(UserLayout, AShiftsMixKeepsOneKeymapAcrossCodes) {
    const std::string users = keymap_of("us");
    const auto layout = UserLayout::from_text(users);
    ASSERT_TRUE(layout);
    const std::u32string shift[] = {
        U"4006381333931\n",
        U"0104600439931256215Qw7eRtY8uIoP91AbCd92Zx+/=Kq3Lm9Np0Rs7Tu5Vw1Xy2Za4Bc6De8Fg0Hi2Jk4Lm6\n",
        U"Жук-123\n",
        U"Склад №45\n",
        U"https://example.com/p/314159?s=A27\n",
        U"Паллета 9\n",
        U"😀 ok 12\n",
        U"€ 7\n",
        U"Щётка Ёж, «Объём» — 5°\n",
        U"4601234567893\n",
        U"Їжак Ґанок Ўсё 👍❤️\n",
    };
    std::vector<char32_t> held;
    std::string holding = users;
    std::size_t keymaps = 0;
    for (const std::u32string& code : shift) {
        const auto plan =
            wayland::plan_on_layout(keystrokes(code), wayland::Reader::utf32, *layout, held);
        EXPECT_EQ(read(plan, holding).text, code);
        keymaps += keymaps_in(plan);
        for (const Stretch& s : plan)
            if (!s.keymap.empty()) holding = s.keymap;
        held = plan.back().chars;
    }
    EXPECT_EQ(keymaps, 1u) << layout->extra_capacity() << " " << layout->kept().size()
                           << " the first Cyrillic code's keymap holds the rest of the shift";
}

// Chromium takes a key's character as one UTF-16 unit: an emoji goes as its
// two surrogates, each an extra.
TEST(UserLayout, AUtf16ReaderGetsSurrogates) {
    const std::string users = keymap_of("us");
    const auto layout = UserLayout::from_text(users);
    ASSERT_TRUE(layout);
    const auto plan =
        wayland::plan_on_layout(keystrokes(U"a😀"), wayland::Reader::utf16, *layout, {});
    EXPECT_EQ(read(plan, users).text, (std::u32string{U'a', 0xD83D, 0xDE00}));
}

// The compositor writes the keymap out in its own words: it is known again as
// the user's with the extras, and the user's alone is not taken for it.
TEST(UserLayout, TheKeymapIsKnownAgainAsTheCompositorWritesItOut) {
    const std::string users = keymap_of("us,ru");
    const auto layout = UserLayout::from_text(users);
    ASSERT_TRUE(layout);
    const std::vector<char32_t> extras = {U'€', U'😀', U'Ω'};
    Context ctx(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES), xkb_context_unref);
    const std::string ours = layout->keymap_with(extras);
    Keymap map(xkb_keymap_new_from_string(ctx.get(), ours.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                          XKB_KEYMAP_COMPILE_NO_FLAGS),
               xkb_keymap_unref);
    ASSERT_TRUE(map) << "the keymap with extras does not compile";
    char* rewritten = xkb_keymap_get_as_string(map.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
    ASSERT_NE(rewritten, nullptr);
    EXPECT_TRUE(layout->is_keymap_with(rewritten, extras));
    EXPECT_FALSE(layout->is_keymap_with(rewritten, {}));
    EXPECT_FALSE(layout->is_keymap_with(users, extras));
    EXPECT_TRUE(layout->is_keymap_with(users, {}));
    std::free(rewritten);
    EXPECT_EQ(UserLayout::from_text("not a keymap"), nullptr);
}

}  // namespace
