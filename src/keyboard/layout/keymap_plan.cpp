#include "keyboard/layout/keymap_plan.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>

#include "base/utf8.h"
#include "keyboard/key_passers.h"
#include "keyboard/layout/keysyms.h"

namespace wayland {

namespace {

constexpr std::uint32_t XKB_OFFSET = 8;  // XKB keycode = input event code + 8
constexpr std::uint32_t KEY_LEFTSHIFT_CODE = 42;

constexpr std::array<std::uint32_t, 48> TEXT_KEYS = {
    2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,  // 1 .. =
    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,  // q .. ]
    30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41,  // a .. `
    43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53,      // \ .. /
    57,                                              // space
};

// The symbols a keymap of ours puts on each key (an input event code), by
// level: `chars[i]` on the first level of text key i and `chars[n + i]` on its
// second, Tab and Enter on their own keys, and Shift.
std::map<std::uint32_t, std::vector<xkb_keysym_t>> key_symbols(std::span<const char32_t> chars) {
    std::map<std::uint32_t, std::vector<xkb_keysym_t>> keys;
    const std::size_t n = TEXT_KEYS.size();
    for (std::size_t i = 0; i < chars.size() && i < n; ++i) {
        auto& levels = keys[TEXT_KEYS[i]];
        levels.push_back(keysym_of_character(chars[i]));
        if (n + i < chars.size()) levels.push_back(keysym_of_character(chars[n + i]));
    }
    for (const NamedKey k : {NamedKey::tab, NamedKey::enter})
        keys[input_code_of_named_key(k)] = {keysym_of_named_key(k)};
    keys[KEY_LEFTSHIFT_CODE] = {XKB_KEY_Shift_L};
    return keys;
}

}  // namespace

std::span<const std::uint32_t> text_keys() { return TEXT_KEYS; }

std::string keymap_text(std::span<const char32_t> chars) {
    std::string keycodes, symbols;
    for (const auto& [code, levels] : key_symbols(chars)) {
        const std::string name = "<I" + std::to_string(code + XKB_OFFSET) + ">";
        keycodes += "  " + name + " = " + std::to_string(code + XKB_OFFSET) + ";\n";
        // The type is named: left to itself, XKB would make a lower/upper
        // case pair ALPHABETIC, which Caps Lock would turn.
        symbols += levels.size() == 1
                       ? "  key " + name + " { [ " + keysym_name(levels[0]) + " ] };\n"
                       : "  key " + name + " { type = \"TWO_LEVEL\", [ " + keysym_name(levels[0]) +
                             ", " + keysym_name(levels[1]) + " ] };\n";
    }
    symbols +=
        "  modifier_map Shift { <I" + std::to_string(KEY_LEFTSHIFT_CODE + XKB_OFFSET) + "> };\n";
    // The four canonical types, a Shift interpretation and the lock
    // indicators are what X servers (XWayland) require of any keymap;
    // toolkits accept it as it is.
    return "xkb_keymap {\n"
           "xkb_keycodes \"receiver\" {\n  minimum = 8;\n  maximum = 255;\n" +
           keycodes +
           "};\n"
           "xkb_types \"receiver\" {\n"
           "  virtual_modifiers NumLock;\n"
           "  type \"ONE_LEVEL\" { modifiers = none; level_name[Level1] = \"Any\"; };\n"
           "  type \"TWO_LEVEL\" { modifiers = Shift; map[Shift] = Level2;\n"
           "    level_name[Level1] = \"Base\"; level_name[Level2] = \"Shift\"; };\n"
           "  type \"ALPHABETIC\" { modifiers = Shift+Lock; map[Shift] = Level2;\n"
           "    map[Lock] = Level2; level_name[Level1] = \"Base\"; level_name[Level2] = \"Caps\"; "
           "};\n"
           "  type \"KEYPAD\" { modifiers = Shift+NumLock; map[None] = Level1;\n"
           "    map[Shift] = Level2; map[NumLock] = Level2; map[Shift+NumLock] = Level1;\n"
           "    level_name[Level1] = \"Base\"; level_name[Level2] = \"Number\"; };\n"
           "};\n"
           "xkb_compatibility \"receiver\" {\n"
           // XWayland 22 crashes on a keymap that declares no indicators as
           // soon as it hands it on to X clients while a native Firefox
           // window has the focus; every keymap of a desktop declares these.
           "  indicator \"Caps Lock\" { modifiers = Lock; };\n"
           "  indicator \"Num Lock\" { modifiers = NumLock; };\n"
           "  indicator \"Scroll Lock\" { groups = 2; };\n"
           "  interpret Shift_L { action = SetMods(modifiers=Shift); };\n"
           "};\n"
           "xkb_symbols \"receiver\" {\n" +
           symbols + "};\n};\n";
}

Reader reader_of(std::string_view app_id) {
    return keys::reads_utf16_units(app_id) ? Reader::utf16 : Reader::utf32;
}

Pacer::Clock::duration Pacer::wait_before(double cost, Clock::time_point now) {
    if (last_ != Clock::time_point{}) {
        const double seconds = std::chrono::duration<double>(now - last_).count();
        tokens_ = std::min(capacity_, tokens_ + seconds * rate_);
    }
    last_ = now;
    cost = std::min(cost, capacity_);  // a cost above the budget waits for a full one
    if (tokens_ >= cost) {
        tokens_ -= cost;
        return Clock::duration::zero();
    }
    const double wanted = std::min(capacity_, cost + chunk_);
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>((wanted - tokens_) / rate_));
}

namespace {

// The units a key types for each character: a character past U+FFFF as its
// two surrogates for a UTF-16 reader.
std::array<char32_t, 2> units_of(char32_t c, Reader reader) {
    if (reader != Reader::utf16 || c <= 0xFFFF) return {c, 0};
    const utf8::Utf16Units u = utf8::utf16_units(c);
    return {u.unit[0], u.unit[1]};
}

// Whether the batch's characters fit beside `held` on one keymap.
bool fits_beside(std::span<const Keystroke> keystrokes, Reader reader,
                 std::span<const char32_t> held) {
    std::vector<char32_t> chars(held.begin(), held.end());
    for (const Keystroke& k : keystrokes) {
        if (k.kind == Keystroke::Kind::key) continue;
        for (char32_t u : units_of(k.code, reader))
            if (u && std::find(chars.begin(), chars.end(), u) == chars.end()) chars.push_back(u);
        if (chars.size() > 2 * TEXT_KEYS.size()) return false;
    }
    return true;
}

}  // namespace

std::vector<Stretch> plan(std::span<const Keystroke> keystrokes, Reader reader,
                          std::span<const char32_t> held) {
    std::vector<Stretch> out;
    // A batch that does not fit beside the held characters starts afresh
    // rather than filling the keymap and starting afresh in its middle.
    if (!fits_beside(keystrokes, reader, held)) held = {};
    std::vector<char32_t> chars(held.begin(), held.end());
    bool added = false;  // chars has more than the keyboard's keymap
    Stretch current;
    // Ends the stretch so far; the next one starts on a keymap of its own.
    auto close = [&] {
        if (!current.presses.empty()) {
            if (added) current.keymap = keymap_text(chars);
            current.chars = chars;
            out.push_back(std::move(current));
        }
        current = {};
        chars.clear();
        added = false;
    };
    for (const Keystroke& k : keystrokes) {
        if (k.kind == Keystroke::Kind::key) {
            current.presses.push_back({input_code_of_named_key(k.named())});
            ++current.keystrokes;
            continue;
        }
        const auto units = units_of(k.code, reader);
        // Both halves of a pair in one stretch, so that no keymap change comes
        // between them.
        const std::size_t fresh = static_cast<std::size_t>(
            (std::find(chars.begin(), chars.end(), units[0]) == chars.end()) +
            (units[1] && std::find(chars.begin(), chars.end(), units[1]) == chars.end()));
        if (chars.size() + fresh > 2 * TEXT_KEYS.size()) close();
        for (char32_t u : units) {
            if (!u) break;
            auto at = std::find(chars.begin(), chars.end(), u);
            if (at == chars.end()) {
                chars.push_back(u);
                added = true;
                at = chars.end() - 1;
            }
            const auto slot = static_cast<std::size_t>(at - chars.begin());
            current.presses.push_back(
                {TEXT_KEYS[slot % TEXT_KEYS.size()], slot >= TEXT_KEYS.size()});
        }
        ++current.keystrokes;
    }
    if (!current.presses.empty()) close();
    return out;
}

bool is_keymap_of(std::string_view keymap, std::span<const char32_t> chars) {
    const std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
        xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES |
                                                       XKB_CONTEXT_NO_ENVIRONMENT_NAMES)),
        xkb_context_unref);
    if (!context) return false;
    // Not ours is an answer here, not an error to print.
    xkb_context_set_log_level(context.get(), XKB_LOG_LEVEL_CRITICAL);
    const std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> map(
        xkb_keymap_new_from_buffer(context.get(), keymap.data(), keymap.size(),
                                   XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS),
        xkb_keymap_unref);
    if (!map || xkb_keymap_num_layouts(map.get()) != 1) return false;
    const auto want = key_symbols(chars);
    for (xkb_keycode_t key = xkb_keymap_min_keycode(map.get());
         key <= xkb_keymap_max_keycode(map.get()); ++key) {
        std::vector<xkb_keysym_t> levels;
        for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(map.get(), key, 0);
             ++level) {
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(map.get(), key, 0, level, &syms);
            if (count > 1) return false;
            levels.push_back(count == 1 ? syms[0] : XKB_KEY_NoSymbol);
        }
        while (!levels.empty() && levels.back() == XKB_KEY_NoSymbol) levels.pop_back();
        const auto it = want.find(key - XKB_OFFSET);
        if (levels != (it == want.end() ? std::vector<xkb_keysym_t>{} : it->second)) return false;
    }
    return true;
}

}  // namespace wayland
