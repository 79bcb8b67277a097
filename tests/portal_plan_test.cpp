// The portal's key events for a batch, from the layout the desktop types with:
// where GNOME Shell's input method sits between the keys and the window, a
// level's key is held across a run and changed only after a pause.
#include "keyboard/portal/portal_plan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "xkb_support.h"

namespace {

// The plan written out: "sym:41+" a keysym pressed, "key:42-" a keycode
// released, "|" a pause; a release that completes a keystroke ends with ".".
std::string written(const std::vector<PortalEvent>& plan) {
    std::string out;
    char buf[32];
    for (const PortalEvent& e : plan) {
        if (!out.empty()) out += ' ';
        if (e.kind == PortalEvent::Kind::settle) {
            out += '|';
            continue;
        }
        std::snprintf(buf, sizeof buf,
                      e.kind == PortalEvent::Kind::keysym ? "sym:%x%c" : "key:%u%c", e.value,
                      e.pressed ? '+' : '-');
        out += buf;
        if (e.completes) out += '.';
    }
    return out;
}

// How keys go to each desktop: GNOME with IBus holds the level's key
// whatever the input source, or "A1-first" arrives as "a1-first"; with an
// IBus engine active each keystroke is let through before the next, or
// "first" arrives as "ifrst".
TEST(PortalPlan, TheLevelsKeyIsHeldWhereverGnomesInputMethodIsInThePath) {
    const struct {
        const char* desktop;
        bool layout_known, mutter, input_method, engine;
        PortalKeys how;
    } cases[] = {
        {"GNOME, a layout", true, true, true, false, PortalKeys::keysyms_held},
        {"GNOME, a layout not in the keymap", false, true, true, false, PortalKeys::keysyms_held},
        {"GNOME, an IBus engine", false, true, true, true, PortalKeys::keysyms_each_settled},
        {"GNOME without IBus, a layout", true, true, false, false, PortalKeys::keysyms_held},
        {"GNOME without IBus, unknown", false, true, false, false, PortalKeys::keysyms},
        {"KDE, its active layout", true, false, false, false, PortalKeys::keycodes},
        {"another desktop, unknown", false, false, false, false, PortalKeys::keysyms},
    };
    for (const auto& c : cases)
        EXPECT_EQ(portal_keys_for(c.layout_known, c.mutter, c.input_method, c.engine), c.how)
            << c.desktop;
}

TEST(PortalPlan, LevelsHeldAcrossARunAndChangedAfterAPause) {
    const struct {
        const char* layout;
        std::u32string text;
        PortalKeys how;
        std::string plan;
    } cases[] = {
        // Without the input method between: the desktop presses Shift itself.
        {"us", U"Ab\n", PortalKeys::keysyms, "sym:41+ sym:41-. sym:62+ sym:62-. key:28+ key:28-."},
        // With it: one Shift for the run, let go before the next plain key.
        {"us", U"ABc", PortalKeys::keysyms_held,
         "| key:42+ sym:41+ sym:41-. sym:42+ sym:42-. | key:42- sym:63+ sym:63-."},
        // Ending on the level: let go at the end, no key stays down.
        {"us", U"1A", PortalKeys::keysyms_held,
         "sym:31+ sym:31-. | key:42+ sym:41+ sym:41-. | key:42-"},
        // Named keys go with no level held (Shift+Enter is another key).
        {"us", U"A\tB\n", PortalKeys::keysyms_held,
         "| key:42+ sym:41+ sym:41-. | key:42- key:15+ key:15-. | key:42+ sym:42+ sym:42-. | "
         "key:42- key:28+ key:28-."},
        {"us", U"4006381333931", PortalKeys::keysyms_held,
         "sym:34+ sym:34-. sym:30+ sym:30-. sym:30+ sym:30-. sym:36+ sym:36-. sym:33+ sym:33-. "
         "sym:38+ sym:38-. sym:31+ sym:31-. sym:33+ sym:33-. sym:33+ sym:33-. sym:33+ sym:33-. "
         "sym:39+ sym:39-. sym:33+ sym:33-. sym:31+ sym:31-."},
        // The third level: the first key with Level 3 Shift, as the desktop finds
        // it (evdev keymaps have one at input code 84, before AltGr).
        {"de", U"@ü", PortalKeys::keysyms_held,
         "| key:84+ sym:40+ sym:40-. | key:84- sym:fc+ sym:fc-."},
        // From one level to the other: the one key let go, the other held.
        {"de", U"Ä@", PortalKeys::keysyms_held,
         "| key:42+ sym:c4+ sym:c4-. | key:42- | key:84+ sym:40+ sym:40-. | key:84-"},
        // By the keys of the active layout: the same runs, keys by code.
        {"ru", U"Жу1", PortalKeys::keycodes,
         "| key:42+ key:39+ key:39-. | key:42- key:18+ key:18-. key:2+ key:2-."},
        {"us", U"a\n", PortalKeys::keycodes, "key:30+ key:30-. key:28+ key:28-."},
        // Through an IBus engine: a pause after each keystroke, one where the
        // level changes too, and one before the Enter.
        {"us", U"Ab1\n", PortalKeys::keysyms_each_settled,
         "| key:42+ sym:41+ sym:41-. | key:42- sym:62+ sym:62-. | sym:31+ sym:31-. | key:28+ "
         "key:28-."},
    };
    for (const auto& c : cases) {
        const LayoutChars layout = LayoutChars::of_keymap(keymap_of(c.layout), 0u);
        const auto plan = plan_portal_keys(keystrokes(c.text), layout, c.how);
        ASSERT_TRUE(plan.ok()) << c.layout;
        EXPECT_EQ(written(plan.value()), c.plan) << c.layout << " " << static_cast<int>(c.how);
    }
}

TEST(PortalPlan, ACharacterTheLayoutLacksIsNamedByItsPlace) {
    const LayoutChars us = LayoutChars::of_keymap(keymap_of("us"), 0u);
    for (const auto how : {PortalKeys::keysyms, PortalKeys::keysyms_held,
                           PortalKeys::keysyms_each_settled, PortalKeys::keycodes}) {
        const auto plan = plan_portal_keys(keystrokes(U"ab-Жук"), us, how);
        ASSERT_FALSE(plan.ok());
        EXPECT_EQ(plan.error(), 3u);
    }
}

}  // namespace
