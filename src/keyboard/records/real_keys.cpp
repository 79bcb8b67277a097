/*
 * Finds the layout's key for each character and writes it out as key records. typable_key alone
 * decides whether a key will do: first_lacking asks it ahead for a whole code, and plan asks it
 * again while building the records, so the two agree as long as the layout gives the same answers.
 */
#include "keyboard/records/real_keys.h"

#include "base/utf8.h"

namespace realkeys {

namespace {

KeyRecord record(std::uint16_t vk, std::uint16_t scan, bool up) {
    std::uint32_t flags = up ? KEYEVENTF_KEYUP_FLAG : 0;
    // Splits the extended prefix off: 0xE038 goes out as scan 0x38 with the extended flag, 0x2A as
    // it is without the flag.
    if ((scan & 0xFF00) == 0xE000) flags |= KEYEVENTF_EXTENDEDKEY_FLAG;
    return {vk, static_cast<std::uint16_t>(scan & 0xFF), flags, 0, EVENT_MARKER};
}

struct Modifier {
    std::uint16_t vk, scan;
};

// The modifiers to hold for `key`, in the order they go down.
std::size_t modifiers_of(const LayoutKey& key, bool caps_lock, Modifier (&out)[3]) {
    std::size_t n = 0;
    const bool ctrl = key.modifiers & CTRL, alt = key.modifiers & ALT;
    // AltGr is Ctrl and the right Alt, as a keyboard sends it.
    if (ctrl) out[n++] = {VK_LCONTROL_KEY, SCAN_LCONTROL};
    // Alt without Ctrl adds no record here, because typable_key has already turned such keys away.
    if (ctrl && alt) out[n++] = {VK_RMENU_KEY, SCAN_RMENU};
    bool shift = key.modifiers & SHIFT;
    // With Caps Lock on, a letter marked caps_changes gets Shift for its small form and none for
    // its capital.
    if (caps_lock && key.caps_changes) shift = !shift;
    if (shift) out[n++] = {VK_LSHIFT_KEY, SCAN_LSHIFT};
    return n;
}

void push_key(std::vector<KeyRecord>& out, const LayoutKey& key, bool caps_lock) {
    Modifier held[3];
    const std::size_t n = modifiers_of(key, caps_lock, held);
    for (std::size_t i = 0; i < n; ++i) out.push_back(record(held[i].vk, held[i].scan, false));
    out.push_back(record(key.vk, key.scan, false));
    out.push_back(record(key.vk, key.scan, true));
    // Released in reverse order, so the first modifier down is the last up. An AltGr character
    // takes six records: two downs, the key's down and up, two ups.
    for (std::size_t i = n; i-- > 0;) out.push_back(record(held[i].vk, held[i].scan, true));
}

}  // namespace

std::optional<LayoutKey> typable_key(const KeyLayout& layout, char32_t c) {
    auto key = layout.key_for(c);
    if (!key || key->dead || key->vk == 0 || key->scan == 0) return std::nullopt;
    // Shift is left out of the mask, so it never rules a key out.
    const std::uint8_t m = key->modifiers & (CTRL | ALT);
    if (c < 0x20) return m == CTRL ? key : std::nullopt;
    if (m == CTRL || m == ALT) return std::nullopt;
    return key;
}

std::optional<char32_t> first_lacking(std::span<const Keystroke> code, const KeyLayout& layout) {
    for (const Keystroke& k : code)
        if (k.kind == Keystroke::Kind::character && !typable_key(layout, k.code)) return k.code;
    return std::nullopt;
}

Plan plan(std::span<const Keystroke> keys, const KeyLayout& layout, bool caps_lock,
          Lacking lacking) {
    Plan p;
    p.ends.reserve(keys.size());
    for (const Keystroke& k : keys) {
        if (k.kind == Keystroke::Kind::key) {
            push_named_key(p.records, k.named());
        } else if (const auto key = typable_key(layout, k.code)) {
            push_key(p.records, *key, caps_lock);
        } else if (lacking == Lacking::unicode) {
            const utf8::Utf16Units u = utf8::utf16_units(k.code);
            for (std::size_t i = 0; i < u.count; ++i) push_unicode_unit(p.records, u.unit[i]);
            ++p.as_unicode;
        } else {
            // Drops the records built for earlier characters too, so the caller can't send half a
            // batch.
            return Plan{{}, {}, 0, k.code};
        }
        // A running total, not a count per keystroke: "aA" without Caps Lock gives 2, then 6, as
        // the capital adds Shift's down and up.
        p.ends.push_back(p.records.size());
    }
    return p;
}

}  // namespace realkeys
