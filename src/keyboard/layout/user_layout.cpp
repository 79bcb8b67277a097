#include "keyboard/layout/user_layout.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <tuple>

#include "base/utf8.h"
#include "keyboard/layout/keysyms.h"
#include "keyboard/layout/layout_model.h"

namespace wayland {

namespace {

constexpr std::uint32_t XKB_OFFSET = 8;  // XKB keycode = input event code + 8
// X servers (XWayland) take keycodes up to 255 only.
constexpr xkb_keycode_t HIGHEST_KEYCODE = 255;
// The highest keycode an extra goes on: the last input event code (KEY_MAX,
// 0x2ff) + 8, which every program's tables reach.
constexpr xkb_keycode_t HIGHEST_EXTRA = 0x2ff + XKB_OFFSET;

// Characters codes of a shift bring that many layouts lack: Cyrillic (Russian,
// Ukrainian, Belarusian), the signs of prices, numbers and quotes, and the
// emoji people type most. Held from the first code that needs extras on, so
// that the codes after it need no keymap: a keymap makes every program of the
// seat compile one.
constexpr std::u32string_view KEPT =
    U"абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"
    U"№іїєґўІЇЄҐЎ€£¥₽₴°«»„“”‘’–—…×±§©®™µ"
    U"😀😂🙂😊😉😍🤔😢😭👍👌🙏👏💪❤🔥⭐✅❌🎉📦🚚💯⚠"
    U"\uFE0F";

using Context = std::unique_ptr<xkb_context, decltype(&xkb_context_unref)>;
using Keymap = std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)>;

Context new_context() {
    Context c(xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES |
                                                             XKB_CONTEXT_NO_ENVIRONMENT_NAMES)),
              xkb_context_unref);
    // A keymap that is not one is an answer here, not an error to print.
    if (c) xkb_context_set_log_level(c.get(), XKB_LOG_LEVEL_CRITICAL);
    return c;
}

Keymap compile(xkb_context* context, std::string_view text) {
    return Keymap(
        context ? xkb_keymap_new_from_buffer(context, text.data(), text.size(),
                                             XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS)
                : nullptr,
        xkb_keymap_unref);
}

// Every key, layout and level of a keymap with the one symbol it types.
std::vector<std::tuple<xkb_keycode_t, xkb_layout_index_t, xkb_level_index_t, xkb_keysym_t>>
symbols_of(xkb_keymap* map) {
    std::vector<std::tuple<xkb_keycode_t, xkb_layout_index_t, xkb_level_index_t, xkb_keysym_t>> out;
    for (xkb_keycode_t key = xkb_keymap_min_keycode(map); key <= xkb_keymap_max_keycode(map); ++key)
        for (xkb_layout_index_t g = 0; g < xkb_keymap_num_layouts_for_key(map, key); ++g)
            for (xkb_level_index_t l = 0; l < xkb_keymap_num_levels_for_key(map, key, g); ++l) {
                const xkb_keysym_t* syms = nullptr;
                const int n = xkb_keymap_key_get_syms_by_level(map, key, g, l, &syms);
                out.emplace_back(key, g, l, n == 1 ? syms[0] : XKB_KEY_NoSymbol);
            }
    return out;
}

// Inserts `lines` before the end of the keymap section that starts with
// `section` (its closing "};" stands at the start of a line).
bool insert_into(std::string& text, std::string_view section, const std::string& lines) {
    const std::size_t start = text.find(section);
    if (start == std::string::npos) return false;
    const std::size_t end = text.find("\n};", start);
    if (end == std::string::npos) return false;
    text.insert(end + 1, lines);
    return true;
}

}  // namespace

std::shared_ptr<const UserLayout> UserLayout::from_text(std::string_view text) {
    const Context context = new_context();
    const Keymap map = compile(context.get(), text);
    if (!map) return nullptr;
    std::shared_ptr<UserLayout> layout(new UserLayout);
    layout->text_.assign(text.data(), strnlen(text.data(), text.size()));
    const xkb_mod_index_t shift = xkb_keymap_mod_get_index(map.get(), XKB_MOD_NAME_SHIFT);
    // AltGr's modifier in the layouts XKB ships; a level that needs any other
    // (Control, Alt) would be taken for a shortcut.
    const xkb_mod_index_t level3 = xkb_keymap_mod_get_index(map.get(), "Mod5");
    if (shift == XKB_MOD_INVALID) return nullptr;
    layout->shift_ = 1u << shift;
    for (xkb_layout_index_t g = 0; g < xkb_keymap_num_layouts(map.get()); ++g) {
        const char* name = xkb_keymap_layout_get_name(map.get(), g);
        layout->names_.emplace_back(name ? name : "");
    }
    const std::uint32_t level3_mask = level3 == XKB_MOD_INVALID ? 0 : 1u << level3;
    layout->find_places(map.get(), level3_mask);
    layout->find_modifier_keys(map.get(), level3_mask);
    layout->find_free_codes(map.get());
    // What a shift brings besides its codes, on the first keymap with extras:
    // only the kept characters the layout lacks, in at most half the room.
    for (const char32_t c : KEPT) {
        if (layout->kept_.size() >= layout->extra_capacity() / 2) break;
        if (!layout->find(Keystroke::character(c))) layout->kept_.push_back(c);
    }
    if (layout->free_.empty() || layout->text_.find("\"TWO_LEVEL\"") == std::string::npos)
        return nullptr;
    return layout;
}

void UserLayout::find_places(xkb_keymap* map, std::uint32_t level3_mask) {
    // Shift and AltGr alone or together, as a USB keyboard's user holds them.
    layout::Rules rules;
    rules.holds = {0, shift_};
    if (level3_mask) rules.holds.insert(rules.holds.end(), {level3_mask, shift_ | level3_mask});
    // The first layout, then keys of the main block (a keyboard's own: keypad
    // and media keys carry some characters too, and a program that passes
    // keys on may send them as what they are), fewer modifiers, lower code.
    rules.main_block_first = true;
    // Keycodes past 255 (KEY_DOLLAR) reach no X client, XWayland's included.
    rules.lowest = XKB_OFFSET;
    rules.highest = HIGHEST_KEYCODE;
    for (const auto& [k, p] : layout::lookup(layout::table_of(map), rules))
        places_.emplace(
            k, LayoutPlace{p.code - XKB_OFFSET, static_cast<std::uint32_t>(p.group), p.mods});
}

void UserLayout::find_modifier_keys(xkb_keymap* map, std::uint32_t level3_mask) {
    // The keys of the modifiers the places need: the first layout's first
    // level of the key with Shift_L (else Shift_R), and of ISO_Level3_Shift.
    std::uint32_t needed = shift_;
    for (const auto& [k, p] : places_) needed |= p.mods;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> keys;
    // A real key before a virtual one (XKB's <LVL3>): AltGr is the right Alt.
    constexpr xkb_keycode_t RIGHT_ALT = 100 + XKB_OFFSET;
    const auto key_of =
        [&](std::initializer_list<xkb_keysym_t> syms) -> std::optional<xkb_keycode_t> {
        std::optional<xkb_keycode_t> found;
        for (const xkb_keysym_t want : syms)
            for (const auto& [key, g, l, sym] : symbols_of(map))
                if (g == 0 && l == 0 && sym == want && key >= XKB_OFFSET &&
                    (!found || key == RIGHT_ALT))
                    found = key;
        return found;
    };
    if (const auto k = key_of({XKB_KEY_Shift_L, XKB_KEY_Shift_R}))
        keys.emplace_back(shift_, *k - XKB_OFFSET);
    else
        return;
    if (needed & level3_mask) {
        if (const auto k = key_of({XKB_KEY_ISO_Level3_Shift}))
            keys.emplace_back(level3_mask, *k - XKB_OFFSET);
        else
            return;
    }
    modifier_keys_ = std::move(keys);
}

void UserLayout::find_free_codes(xkb_keymap* map) {
    // Keycodes no layout of the keymap gives a symbol: free for the extras.
    // The keymap's own range, so that every client takes the keycode; those
    // past 255 first (evdev names 74 empty ones there), which X clients never
    // see: XWayland's compiler drops them, so the X keymap stays the user's
    // own while extras come and go (X windows get their keys through XTest).
    const auto empty_named = [&](xkb_keycode_t key) {
        for (xkb_layout_index_t g = 0; g < xkb_keymap_num_layouts_for_key(map, key); ++g)
            for (xkb_level_index_t l = 0; l < xkb_keymap_num_levels_for_key(map, key, g); ++l) {
                const xkb_keysym_t* syms = nullptr;
                if (xkb_keymap_key_get_syms_by_level(map, key, g, l, &syms) != 0) return false;
            }
        // A key the keymap names only: the extras need a name to be written to.
        return xkb_keymap_key_get_name(map, key) != nullptr;
    };
    const xkb_keycode_t lowest = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(map), 9);
    const xkb_keycode_t highest = std::min(xkb_keymap_max_keycode(map), HIGHEST_EXTRA);
    const auto add = [&](xkb_keycode_t key, std::string name, bool named) {
        free_.push_back(key - XKB_OFFSET);
        free_names_.push_back(std::move(name));
        free_named_.push_back(named);
    };
    for (xkb_keycode_t key = std::max(lowest, HIGHEST_KEYCODE + 1); key <= highest; ++key)
        if (empty_named(key)) add(key, xkb_keymap_key_get_name(map, key), true);
    // Past 255 keycodes the keymap leaves unnamed get a name of ours (four
    // characters, as X names are), written in only where an extra uses one.
    for (xkb_keycode_t key = std::max(lowest, HIGHEST_KEYCODE + 1); key <= highest; ++key) {
        // Appended, not "V" + ...: GCC 12 at -O3 takes that for an overlapping copy.
        std::string name = std::to_string(key);
        name.insert(name.begin(), 'V');
        if (!xkb_keymap_key_get_name(map, key) &&
            xkb_keymap_key_by_name(map, name.c_str()) == XKB_KEYCODE_INVALID)
            add(key, std::move(name), false);
    }
    for (xkb_keycode_t key = lowest; key <= std::min(highest, HIGHEST_KEYCODE); ++key)
        if (empty_named(key)) add(key, xkb_keymap_key_get_name(map, key), true);
}

std::optional<LayoutPlace> UserLayout::find(const Keystroke& k) const {
    const auto it = places_.find(k);
    if (it == places_.end()) return std::nullopt;
    return it->second;
}

std::size_t UserLayout::extras_needed(std::span<const Keystroke> keystrokes) const {
    std::vector<std::uint32_t> lacking;
    for (const Keystroke& k : keystrokes)
        if (k.kind == Keystroke::Kind::character && !find(k) &&
            std::find(lacking.begin(), lacking.end(), k.code) == lacking.end())
            lacking.push_back(k.code);
    return lacking.size();
}

std::string UserLayout::keymap_with(std::span<const char32_t> extras) const {
    if (extras.empty()) return text_;
    std::string keycodes, symbols;
    for (std::size_t i = 0; i < extras.size() && i / 2 < free_.size(); i += 2) {
        const std::string& name = free_names_[i / 2];
        if (!free_named_[i / 2])
            keycodes += "    <" + name + "> = " + std::to_string(free_[i / 2] + XKB_OFFSET) + ";\n";
        const std::string first = keysym_name(keysym_of_character(extras[i]));
        // One character alone sits on both levels: with the second empty XKB
        // would take a cased letter for a pair and type its lower case.
        const std::string second =
            i + 1 < extras.size() ? keysym_name(keysym_of_character(extras[i + 1])) : first;
        symbols += "    key <" + name + "> { type= \"TWO_LEVEL\", symbols[Group1]= [ " + first +
                   ", " + second + " ] };\n";
    }
    std::string out = text_;
    if (!keycodes.empty() && !insert_into(out, "xkb_keycodes", keycodes)) return text_;
    if (!insert_into(out, "xkb_symbols", symbols)) return text_;
    return out;
}

bool UserLayout::is_keymap_with(std::string_view announced,
                                std::span<const char32_t> extras) const {
    const Context context = new_context();
    const Keymap theirs = compile(context.get(), announced);
    const Keymap ours = compile(context.get(), keymap_with(extras));
    if (!theirs || !ours) return false;
    return symbols_of(theirs.get()) == symbols_of(ours.get());
}

namespace {

// plan_on_layout()'s state while it walks a batch: the extras on the keymap
// and the stretch being gathered.
class StretchPlanner {
  public:
    StretchPlanner(Reader reader, const UserLayout& layout, std::span<const char32_t> held)
        : reader_(reader), layout_(layout), extras_(held.begin(), held.end()) {}

    std::vector<Stretch> plan(std::span<const Keystroke> keystrokes) {
        // A batch whose new extras do not fit beside the held ones starts afresh.
        if (!new_extras_fit(keystrokes)) extras_.clear();
        for (const Keystroke& k : keystrokes) add(k);
        close();
        return std::move(out_);
    }

  private:
    // The units a key types: a character past U+FFFF as its two surrogates
    // for a UTF-16 reader, when the keymap does not have it.
    std::vector<Keystroke> units_of(const Keystroke& k) const {
        if (layout_.find(k) || k.kind == Keystroke::Kind::key || reader_ != Reader::utf16 ||
            k.code <= 0xFFFF)
            return {k};
        const utf8::Utf16Units u = utf8::utf16_units(k.code);
        return {Keystroke::character(u.unit[0]), Keystroke::character(u.unit[1])};
    }

    bool held(char32_t c) const {
        return std::find(extras_.begin(), extras_.end(), c) != extras_.end();
    }

    bool new_extras_fit(std::span<const Keystroke> keystrokes) const {
        std::vector<char32_t> all = extras_;
        for (const Keystroke& k : keystrokes)
            for (const Keystroke& u : units_of(k))
                if (u.kind == Keystroke::Kind::character && !layout_.find(u) &&
                    std::find(all.begin(), all.end(), u.code) == all.end())
                    all.push_back(u.code);
        return all.size() <= layout_.extra_capacity();
    }

    void add(const Keystroke& k) {
        if (k.kind == Keystroke::Kind::key && !layout_.find(k)) {
            // Every layout has Tab and Enter on their own keys.
            current_.presses.push_back({input_code_of_named_key(k.named())});
            ++current_.keystrokes;
            return;
        }
        const std::vector<Keystroke> units = units_of(k);
        std::size_t fresh = 0;
        for (const Keystroke& u : units) fresh += !layout_.find(u) && !held(u.code);
        if (extras_.size() + fresh > layout_.extra_capacity()) {
            close();
            extras_.clear();
        }
        for (const Keystroke& u : units) press(u);
        ++current_.keystrokes;
    }

    // A unit at its place on the layout, or on the free keycode of its extra.
    void press(const Keystroke& u) {
        if (const auto place = layout_.find(u)) {
            current_.presses.push_back({place->code, false, place->mods, place->group});
            return;
        }
        auto at = std::find(extras_.begin(), extras_.end(), u.code);
        if (at == extras_.end()) {
            extras_.push_back(u.code);
            added_ = true;
            at = extras_.end() - 1;
        }
        const auto slot = static_cast<std::size_t>(at - extras_.begin());
        current_.presses.push_back(
            {layout_.free_codes()[slot / 2], false, slot % 2 ? layout_.shift_mask() : 0u, 0});
    }

    void close() {
        if (!current_.presses.empty()) {
            if (added_) {
                // The kept characters come with the first keymap that brings
                // extras and stay while the extras fit.
                for (const char32_t c : layout_.kept())
                    if (extras_.size() < layout_.extra_capacity() && !held(c)) extras_.push_back(c);
                current_.keymap = layout_.keymap_with(extras_);
            }
            current_.chars = extras_;
            out_.push_back(std::move(current_));
        }
        current_ = {};
        added_ = false;
    }

    const Reader reader_;
    const UserLayout& layout_;
    std::vector<char32_t> extras_;
    std::vector<Stretch> out_;
    Stretch current_;
    bool added_ = false;  // the current stretch brings a new extra
};

}  // namespace

std::vector<Stretch> plan_on_layout(std::span<const Keystroke> keystrokes, Reader reader,
                                    const UserLayout& layout, std::span<const char32_t> held) {
    return StretchPlanner(reader, layout, held).plan(keystrokes);
}

}  // namespace wayland
