#include "keyboard/layout/keymap_plan.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "keyboard/layout/keysyms.h"

namespace {

const std::uint32_t TAB_CODE = input_code_of_named_key(NamedKey::tab);
const std::uint32_t ENTER_CODE = input_code_of_named_key(NamedKey::enter);

std::vector<Keystroke> keystrokes(std::u32string_view text) {
    std::vector<Keystroke> out;
    for (char32_t c : text) {
        if (c == U'\n')
            out.push_back(Keystroke::key(NamedKey::enter));
        else if (c == U'\t')
            out.push_back(Keystroke::key(NamedKey::tab));
        else
            out.push_back(Keystroke::character(c));
    }
    return out;
}

struct Compiled {
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> ctx{
        xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES |
                                                       XKB_CONTEXT_NO_ENVIRONMENT_NAMES)),
        xkb_context_unref};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> map{nullptr, xkb_keymap_unref};
    explicit Compiled(const std::string& text) {
        map.reset(xkb_keymap_new_from_string(ctx.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                             XKB_KEYMAP_COMPILE_NO_FLAGS));
    }
    // A layout from the system's XKB data, as a desktop sets it.
    explicit Compiled(const xkb_rule_names& names)
        : ctx(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES), xkb_context_unref) {
        map.reset(xkb_keymap_new_from_names(ctx.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    }
    // What a client with this keymap reads from a press of the input event code,
    // with Shift set or not: a character, or '\n' for Return and '\t' for Tab.
    char32_t typed(wayland::Press press) const {
        std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(map.get()),
                                                                     xkb_state_unref);
        xkb_state_update_mask(state.get(), press.shift ? wayland::SHIFT_MASK : 0, 0, 0, 0, 0, 0);
        const xkb_keysym_t sym = xkb_state_key_get_one_sym(state.get(), press.code + 8);
        if (sym == XKB_KEY_Return) return U'\n';
        if (sym == XKB_KEY_Tab) return U'\t';
        return xkb_keysym_to_utf32(sym);
    }
};

// The keymap a client holds before the plan: the user's layout, here Russian.
const Compiled& users_layout() {
    static const Compiled ru(xkb_rule_names{"evdev", "pc105", "ru", "", ""});
    return ru;
}

// A client of the seat: what it reads from plans, each stretch under its own
// keymap or, where it brings none, under the one before it (at first the
// user's layout). A UTF-16 reader (Chromium) joins a high surrogate with the
// low one after it.
struct Client {
    std::unique_ptr<Compiled> uploaded;
    std::u32string read(const std::vector<wayland::Stretch>& plan,
                        wayland::Reader reader = wayland::Reader::utf32) {
        std::u32string out;
        for (const auto& s : plan) {
            if (!s.keymap.empty()) uploaded = std::make_unique<Compiled>(s.keymap);
            const Compiled& keymap = uploaded ? *uploaded : users_layout();
            if (!keymap.map) return U"<keymap did not compile>";
            for (auto press : s.presses) {
                char32_t c = keymap.typed(press);
                if (reader == wayland::Reader::utf16) {
                    c &= 0xFFFF;  // what Chromium keeps of a key's character
                    if (!out.empty() && out.back() >= 0xD800 && out.back() < 0xDC00 &&
                        c >= 0xDC00 && c < 0xE000) {
                        out.back() = 0x10000 + ((out.back() - 0xD800) << 10) + (c - 0xDC00);
                        continue;
                    }
                }
                out += c;
            }
        }
        return out;
    }
};

std::u32string replay(const std::vector<wayland::Stretch>& plan,
                      wayland::Reader reader = wayland::Reader::utf32) {
    return Client{}.read(plan, reader);
}

std::size_t keymaps_in(const std::vector<wayland::Stretch>& plan) {
    return static_cast<std::size_t>(std::count_if(
        plan.begin(), plan.end(), [](const wayland::Stretch& s) { return !s.keymap.empty(); }));
}

// A keymap as a compositor announces it: compiled, then written out by
// xkbcommon in its own words.
std::string as_announced(const Compiled& keymap) {
    char* text = xkb_keymap_get_as_string(keymap.map.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

}  // namespace

TEST(VirtualKeyboardPlan, EveryTextTypesExactlyUnderTheKeymapsItUploads) {
    std::u32string many;  // more distinct characters than keys, in several stretches
    for (char32_t c = U'А'; c <= U'я'; ++c) many += c;
    many += U"abc\U0001F600\u4E2D";
    const std::u32string cases[] = {
        U"4600000000001\n",
        U"abcdefghijklmnopqrstuvwxyz?XYZ\n",
        U"!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
        U"Жук-abc ёЁ äÄ éÉ €",
        U"\U0001F600\u4E2D\u6587 \U0001F44D",
        U"a\tb\tc\n",
        U"  spaces both ends  ",
        U"\u001D0104600000000001\u001D21ABC",  // GS1 separators stay characters
        many,
        many + many,
    };
    for (const auto reader : {wayland::Reader::utf32, wayland::Reader::utf16}) {
        for (const auto& text : cases) {
            const auto plan = wayland::plan(keystrokes(text), reader);
            EXPECT_EQ(replay(plan, reader), text) << static_cast<int>(reader);
            std::size_t typed = 0;
            for (const auto& s : plan) typed += s.keystrokes;
            EXPECT_EQ(typed, text.size());
        }
    }
}

// A code's Enter, or a Tab between fields, is sent on its own: it brings no
// keymap (a keymap costs every program on the seat far more than a key) and
// types the same under the user's layout or the code's.
TEST(VirtualKeyboardPlan, TabAndEnterAloneBringNoKeymap) {
    for (const std::u32string text : {U"\n", U"\t", U"\t\n\t"}) {
        const auto plan = wayland::plan(keystrokes(text));
        ASSERT_EQ(plan.size(), 1u);
        EXPECT_TRUE(plan[0].keymap.empty());
        EXPECT_EQ(replay(plan), text);
        // After a code, under the code's keymap.
        auto after = wayland::plan(keystrokes(U"Жук"));
        after.push_back(plan[0]);
        EXPECT_EQ(replay(after), U"Жук" + text);
    }
}

// A pair's halves in different stretches would have a keymap change between
// them; one place short of a full keymap leaves room for only one more.
TEST(VirtualKeyboardPlan, SurrogatePairsStayInOneStretch) {
    const std::size_t places = 2 * wayland::text_keys().size();
    std::u32string text;
    for (char32_t c = U'一'; c < U'一' + places - 1; ++c) text += c;
    text += U"\U0001F600\U0001F601";
    const auto plan = wayland::plan(keystrokes(text), wayland::Reader::utf16);
    EXPECT_EQ(replay(plan, wayland::Reader::utf16), text);
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].keystrokes, places - 1);
}

// Every key carries two characters, the second typed with Shift: printable
// ASCII (95 characters) needs one keymap, however long the code. Tab and Enter
// go without Shift, which would make them other keys to a program (Shift+Tab
// moves the focus back).
TEST(VirtualKeyboardPlan, TwoCharactersOnEveryKeyAndNoShiftOnTabOrEnter) {
    std::u32string ascii;
    for (char32_t c = U' '; c <= U'~'; ++c) ascii += c;
    const std::u32string text = ascii + U"\t" + ascii + U"\n";
    const auto plan = wayland::plan(keystrokes(text));
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(replay(plan), text);
    std::size_t shifted = 0;
    for (const auto& press : plan[0].presses) {
        if (press.code == TAB_CODE || press.code == ENTER_CODE) {
            EXPECT_FALSE(press.shift) << press.code;
        }
        shifted += press.shift;
    }
    EXPECT_EQ(shifted, 2 * (ascii.size() - wayland::text_keys().size()));
}

// Chromium cuts a key's character to 16 bits: typed whole, an emoji arrives
// as another character.
TEST(VirtualKeyboardPlan, ChromiumAndItsKinGetCharactersPastFFFFAsSurrogates) {
    const std::u32string emoji = U"\U0001F600";
    EXPECT_EQ(replay(wayland::plan(keystrokes(emoji)), wayland::Reader::utf16), U"\uF600");
    const struct {
        const char* app_id;
        wayland::Reader reader;
    } cases[] = {
        {"chromium", wayland::Reader::utf16},
        {"Chromium-browser", wayland::Reader::utf16},
        {"google-chrome", wayland::Reader::utf16},
        {"chrome-example.com__-Default", wayland::Reader::utf16},
        {"microsoft-edge", wayland::Reader::utf16},
        {"foot", wayland::Reader::utf32},
        {"org.gnome.TextEditor", wayland::Reader::utf32},
        {"python3", wayland::Reader::utf32},
        {"", wayland::Reader::utf32},
    };
    for (const auto& c : cases) EXPECT_EQ(wayland::reader_of(c.app_id), c.reader) << c.app_id;
}

TEST(VirtualKeyboardPlan, CharactersOnlyOnKeysThatTypeText) {
    std::u32string text;
    for (char32_t c = U'一'; c < U'一' + 200; ++c) text += c;
    const auto plan = wayland::plan(keystrokes(text + U"\t\n"));
    ASSERT_GE(plan.size(), 2u);
    const auto keys = wayland::text_keys();
    for (const auto& s : plan) {
        for (const wayland::Press& press : s.presses) {
            const std::uint32_t code = press.code;
            const bool text_key = std::find(keys.begin(), keys.end(), code) != keys.end();
            EXPECT_TRUE(text_key || code == TAB_CODE || code == ENTER_CODE) << code;
            EXPECT_LE(code + 8, 255u);
        }
    }
    // Not Backspace (14), Escape (1), arrows or function keys, whatever a
    // browser may do with a physical key.
    for (auto code : keys)
        EXPECT_TRUE((code >= 2 && code <= 13) || (code >= 16 && code <= 27) ||
                    (code >= 30 && code <= 41) || (code >= 43 && code <= 53) || code == 57)
            << code;
}

TEST(VirtualKeyboardPlan, TheKeymapCompilesWithTheTypesAndIndicatorsXServersNeed) {
    Compiled keymap(wayland::keymap_text(std::u32string_view(U"a")));
    ASSERT_TRUE(keymap.map);
    // Shift must be a real modifier: X servers (XWayland) and toolkits look for it.
    EXPECT_NE(xkb_keymap_mod_get_index(keymap.map.get(), XKB_MOD_NAME_SHIFT), XKB_MOD_INVALID);
    const std::string s = wayland::keymap_text(std::u32string_view(U"a"));
    for (const char* type : {"ONE_LEVEL", "TWO_LEVEL", "ALPHABETIC", "KEYPAD"})
        EXPECT_NE(s.find(std::string("type \"") + type + "\""), std::string::npos) << type;
    // A keymap without indicators crashes XWayland 22 (Firefox focused).
    for (const char* led : {XKB_LED_NAME_CAPS, XKB_LED_NAME_NUM, XKB_LED_NAME_SCROLL})
        EXPECT_NE(xkb_keymap_led_get_index(keymap.map.get(), led), XKB_LED_INVALID) << led;
}

// A code up to the budget goes at once; beyond it, the pace is the rate, and a
// wait never ends before the budget allows what is asked.
TEST(VirtualKeyboardPace, BurstsUpToTheBudgetThenTheRate) {
    using namespace std::chrono_literals;
    using Clock = wayland::Pacer::Clock;
    const Clock::time_point t0 = Clock::now();
    wayland::Pacer pacer(100, 50);  // 100 at once, 50 a second
    for (int i = 0; i < 100; ++i) ASSERT_EQ(pacer.wait_before(1, t0), Clock::duration::zero()) << i;
    EXPECT_EQ(pacer.wait_before(1, t0), std::chrono::duration_cast<Clock::duration>(20ms));
    EXPECT_EQ(pacer.wait_before(1, t0 + 20ms), Clock::duration::zero());
    // A keymap's cost waits for enough budget, then takes it all.
    EXPECT_EQ(pacer.wait_before(30, t0 + 20ms), std::chrono::duration_cast<Clock::duration>(600ms));
    EXPECT_EQ(pacer.wait_before(30, t0 + 620ms), Clock::duration::zero());
    // Idle time refills up to the budget, not beyond.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(pacer.wait_before(1, t0 + 60s), Clock::duration::zero()) << i;
    EXPECT_GT(pacer.wait_before(1, t0 + 60s), Clock::duration::zero());
    // A cost above the budget waits for a full budget, never for ever.
    EXPECT_EQ(pacer.wait_before(1000, t0 + 62s), Clock::duration::zero());
}

// Past the budget, a wait lasts until a group of keys can go, so that a
// loaded machine's slow sleeps do not set the pace.
TEST(VirtualKeyboardPace, WaitsForAGroupOnceTheBudgetIsSpent) {
    using namespace std::chrono_literals;
    using Clock = wayland::Pacer::Clock;
    const Clock::time_point t0 = Clock::now();
    wayland::Pacer pacer(10, 100, 5);  // 10 at once, 100 a second, groups of 5
    for (int i = 0; i < 10; ++i) ASSERT_EQ(pacer.wait_before(1, t0), Clock::duration::zero());
    EXPECT_EQ(pacer.wait_before(1, t0), std::chrono::duration_cast<Clock::duration>(60ms));
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(pacer.wait_before(1, t0 + 60ms), Clock::duration::zero()) << i;
    EXPECT_GT(pacer.wait_before(1, t0 + 60ms), Clock::duration::zero());
}

// A burst of codes: each code is planned on the keymap the one before it left
// (as the keyboard does while the seat says that keymap is still its own). A
// code without new characters brings no keymap; one with new characters
// brings the held ones on their keys and the new ones; one that would not fit
// starts a keymap afresh. Every code types exactly, whatever it brought.
TEST(VirtualKeyboardPlan, CodesOneAfterAnotherTypeOnTheKeymapTheKeyboardHolds) {
    std::u32string ascii;
    for (char32_t c = U' '; c <= U'~'; ++c) ascii += c;
    const struct {
        const char* name;
        std::vector<std::u32string> codes;
        std::vector<std::size_t> keymaps;  // brought by each code
        wayland::Reader reader = wayland::Reader::utf32;
    } cases[] = {
        {"EAN-13 codes", {U"4006381333931\n", U"4006381333948\n", U"4006381333900\n"}, {1, 0, 0}},
        {"a new character each", {U"ABC-1\n", U"ABC-2\n", U"\t\n", U"2-CBA\n"}, {1, 1, 0, 0}},
        {"a full keymap, then more", {ascii, U"ab", U"Жук", U"кук"}, {1, 0, 1, 0}},
        {"emoji to UTF-16",
         {U"\U0001F600", U"\U0001F600x", U"x\U0001F600"},
         {1, 1, 0},
         wayland::Reader::utf16},
    };
    for (const auto& c : cases) {
        Client client;
        std::vector<char32_t> held;
        for (std::size_t i = 0; i < c.codes.size(); ++i) {
            const auto plan = wayland::plan(keystrokes(c.codes[i]), c.reader, held);
            EXPECT_EQ(client.read(plan, c.reader), c.codes[i]) << c.name << ", code " << i;
            EXPECT_EQ(keymaps_in(plan), c.keymaps[i]) << c.name << ", code " << i;
            ASSERT_FALSE(plan.empty());
            const auto& first = plan.front().chars;
            const bool afresh = first.size() < held.size();
            if (!afresh) {  // the held characters stay on their keys
                EXPECT_TRUE(std::equal(held.begin(), held.end(), first.begin()))
                    << c.name << ", code " << i;
            }
            held = plan.back().chars;
        }
    }
}

// The keyboard knows its keymap again in what the seat announces, written out
// by the compositor, and nothing else: another order, a character more or
// less, the user's layout.
TEST(VirtualKeyboardPlan, TheKeymapIsKnownAgainAsTheCompositorWritesItOut) {
    std::vector<char32_t> full_chars;
    for (char32_t c = U'一'; full_chars.size() < 2 * wayland::text_keys().size(); ++c)
        full_chars.push_back(c);
    full_chars[5] = U'\U0001F600';
    full_chars[60] = 0xD83D;
    const std::vector<char32_t>& full =
        full_chars;  // a high surrogate, as planned for a UTF-16 reader
    const std::vector<char32_t> digits = {U'4', U'0', U'6', U'3', U'8', U'1', U'9'};
    const std::vector<char32_t> more = {U'4', U'0', U'6', U'3', U'8', U'1', U'9', U'2'};
    const std::vector<char32_t> other_order = {U'0', U'4', U'6', U'3', U'8', U'1', U'9'};
    const std::vector<char32_t> none;
    for (const std::vector<char32_t>* chars : {&none, &digits, &full}) {
        const Compiled ours(wayland::keymap_text(*chars));
        ASSERT_TRUE(ours.map);
        EXPECT_TRUE(wayland::is_keymap_of(as_announced(ours), *chars)) << chars->size();
    }
    const std::string announced = as_announced(Compiled(wayland::keymap_text(digits)));
    const struct {
        const char* name;
        std::string keymap;
        const std::vector<char32_t>& chars;
    } others[] = {
        {"a character more", announced, more},
        {"a character less", as_announced(Compiled(wayland::keymap_text(more))), digits},
        {"another order", announced, other_order},
        {"none of ours", announced, none},
        {"the user's layout", as_announced(users_layout()), digits},
        {"a US layout", as_announced(Compiled(xkb_rule_names{"evdev", "pc105", "us", "", ""})),
         digits},
        {"not a keymap", "xkb_keymap {", digits},
        {"nothing", "", digits},
    };
    for (const auto& o : others) EXPECT_FALSE(wayland::is_keymap_of(o.keymap, o.chars)) << o.name;
}
