/*
 * Turns a batch of keystrokes into a flat list of portal events. portal_keys_for picks the way
 * characters are given to the desktop, and plan_portal_keys walks the keystrokes under that
 * choice. One piece of state runs through the walk, the level whose key is down. A keystroke that
 * can't be planned fails the whole call, so a partial list never gets out.
 */
#include "keyboard/portal/portal_plan.h"

#include "keyboard/layout/keysyms.h"

PortalKeys portal_keys_for(bool layout_known, bool mutter, bool input_method, bool engine) {
    // Tested first because the next condition also matches an engine, and would leave out the
    // pause after each keystroke.
    if (mutter && input_method && engine) return PortalKeys::keysyms_each_settled;
    if (mutter && (layout_known || input_method)) return PortalKeys::keysyms_held;
    return layout_known ? PortalKeys::keycodes : PortalKeys::keysyms;
}

Result<std::vector<PortalEvent>, std::size_t> plan_portal_keys(
    std::span<const Keystroke> keystrokes, const LayoutChars& layout, PortalKeys how) {
    using Kind = PortalEvent::Kind;
    std::vector<PortalEvent> out;
    std::uint8_t held = 0;  // the level whose key is down
    // A pause directly after another would add nothing, so one already at the end of the list
    // serves for both.
    const auto settle = [&] {
        if (out.empty() || out.back().kind != Kind::settle) out.push_back({Kind::settle});
    };
    // With B and C on level 1, "aBCd" becomes a, settle, level key down, B, C, settle, level key
    // up, d. Both dereferences rely on level_key having been checked before a level is passed in.
    const auto hold = [&](std::uint8_t level) {
        if (level == held) return;
        if (held) {
            settle();
            out.push_back({Kind::keycode, *layout.level_key(held), false, true});
        }
        if (level) {
            settle();
            out.push_back({Kind::keycode, *layout.level_key(level), true, true});
        }
        held = level;
    };
    for (std::size_t i = 0; i < keystrokes.size(); ++i) {
        const Keystroke& k = keystrokes[i];
        if (k.kind == Keystroke::Kind::key) {
            // Named keys go as keys, and with no level held (Shift+Enter is
            // another key in many programs).
            hold(0);
            const std::uint32_t code = input_code_of_named_key(k.named());
            out.push_back({Kind::keycode, code, true});
            out.push_back({Kind::keycode, code, false, false, true});
            continue;
        }
        const auto key = layout.key(static_cast<char32_t>(k.code));
        if (!key) return fail(i);
        if (how != PortalKeys::keysyms) {
            // Plain keysyms skip this check, since there the desktop presses the level itself.
            if (key->level && !layout.level_key(key->level)) return fail(i);
            hold(key->level);
        }
        const Kind kind = how == PortalKeys::keycodes ? Kind::keycode : Kind::keysym;
        const std::uint32_t value = how == PortalKeys::keycodes ? key->code : key->keysym;
        out.push_back({kind, value, true});
        out.push_back({kind, value, false, false, true});
        if (how == PortalKeys::keysyms_each_settled) settle();
    }
    hold(0);
    return out;
}
