#include "keyboard/windows/layout_win32.h"

namespace {

// ToUnicodeEx leaves the keyboard state as it was (Windows 10 1607 and later).
constexpr UINT KEEP_KEYBOARD_STATE = 0x4;

// What the key gives with these modifiers (and Caps Lock): the character, or
// -1 for a dead key, or 0 where it gives none or several.
int character_of(HKL layout, UINT vk, UINT scan, std::uint8_t modifiers, bool caps_lock,
                 wchar_t& out) {
    BYTE state[256] = {};
    if (modifiers & realkeys::SHIFT) state[VK_SHIFT] = state[VK_LSHIFT] = 0x80;
    if (modifiers & realkeys::CTRL) state[VK_CONTROL] = state[VK_LCONTROL] = 0x80;
    if (modifiers & realkeys::ALT) state[VK_MENU] = state[VK_RMENU] = 0x80;
    if (caps_lock) state[VK_CAPITAL] = 0x01;
    wchar_t buffer[4] = {};
    const int n = ToUnicodeEx(vk, scan, state, buffer, 4, KEEP_KEYBOARD_STATE, layout);
    if (n < 0) {
        // Where the system keeps the dead key anyway, a space takes it back out.
        BYTE plain[256] = {};
        wchar_t flush[4];
        ToUnicodeEx(VK_SPACE, MapVirtualKeyExW(VK_SPACE, MAPVK_VK_TO_VSC, layout), plain, flush, 4,
                    KEEP_KEYBOARD_STATE, layout);
        return -1;
    }
    if (n != 1) return 0;
    out = buffer[0];
    return 1;
}

// Where the layout's table names no key for a control character (Wine's
// has none), the key of the character it is the Ctrl form of: Ctrl+] for
// U+001D, Ctrl+A for U+0001. ToUnicodeEx below confirms it.
SHORT control_key(char32_t c, HKL layout) {
    const wchar_t base = static_cast<wchar_t>(c >= 0x01 && c <= 0x1A ? c + 0x60 : c + 0x40);
    const SHORT found = VkKeyScanExW(base, layout);
    if (found == -1) return -1;
    return static_cast<SHORT>(found | (realkeys::CTRL << 8));
}

}  // namespace

std::optional<realkeys::LayoutKey> Win32Layout::key_for(char32_t c) const {
    if (c > 0xFFFF) return std::nullopt;  // no layout has a key for two units
    SHORT found = VkKeyScanExW(static_cast<wchar_t>(c), layout_);
    if (found == -1 && c < 0x20) found = control_key(c, layout_);
    if (found == -1) return std::nullopt;
    const auto vk = static_cast<UINT>(LOBYTE(found));
    const auto modifiers = static_cast<std::uint8_t>(HIBYTE(found));
    // Hankaku and the layouts' own extra shift states: not keys we press.
    if (modifiers & ~(realkeys::SHIFT | realkeys::CTRL | realkeys::ALT)) return std::nullopt;
    UINT scan = MapVirtualKeyExW(vk, MAPVK_VK_TO_VSC_EX, layout_);
    if (scan == 0) scan = MapVirtualKeyExW(vk, MAPVK_VK_TO_VSC, layout_);
    if (scan == 0) return std::nullopt;
    realkeys::LayoutKey key{static_cast<std::uint16_t>(vk), static_cast<std::uint16_t>(scan),
                            modifiers};
    wchar_t got = 0;
    const int plain = character_of(layout_, vk, scan, modifiers, false, got);
    if (plain < 0) {
        key.dead = true;
        return key;
    }
    // The layout's two tables disagree (a key VkKeyScanExW names but that
    // types something else): not a key to trust with a code.
    if (plain == 0 || got != static_cast<wchar_t>(c)) return std::nullopt;
    wchar_t with_caps = 0;
    key.caps_changes = character_of(layout_, vk, scan, modifiers, true, with_caps) != 1 ||
                       with_caps != static_cast<wchar_t>(c);
    if (caps_lock_ && key.caps_changes) {
        // Under the lock the other Shift state must give it (a letter's case).
        const auto flipped = static_cast<std::uint8_t>(modifiers ^ realkeys::SHIFT);
        if (character_of(layout_, vk, scan, flipped, true, with_caps) != 1 ||
            with_caps != static_cast<wchar_t>(c))
            return std::nullopt;
    }
    return key;
}
