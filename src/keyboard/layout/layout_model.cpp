#include "keyboard/layout/layout_model.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <memory>
#include <tuple>

#include "keyboard/layout/keysyms.h"

namespace layout {

bool Key::empty() const {
    for (const KeyGroup& g : groups)
        for (Sym s : g.levels)
            if (s != NO_SYMBOL) return false;
    return true;
}

namespace {

int type_index(std::vector<KeyType>& types, KeyType type) {
    const auto it = std::find(types.begin(), types.end(), type);
    if (it != types.end()) return static_cast<int>(it - types.begin());
    types.push_back(std::move(type));
    return static_cast<int>(types.size() - 1);
}

using State = std::unique_ptr<xkb_state, decltype(&xkb_state_unref)>;

// One key group of a compiled keymap. xkbcommon names no key types, but tells
// the modifiers each level is selected by, and what a key's type consumes: in
// a state of no modifiers (no entry applies, so none preserved) that is all
// the type looks at.
KeyGroup group_of(xkb_keymap* m, xkb_state* empty, xkb_keycode_t key, xkb_layout_index_t g,
                  std::vector<KeyType>& types) {
    KeyType type{xkb_state_key_get_consumed_mods2(empty, key, XKB_CONSUMED_MODE_XKB), {}};
    KeyGroup group;
    for (xkb_level_index_t l = 0; l < xkb_keymap_num_levels_for_key(m, key, g); ++l) {
        xkb_mod_mask_t masks[16];
        const std::size_t n =
            xkb_keymap_key_get_mods_for_level(m, key, g, l, masks, std::size(masks));
        // No modifiers give the first level of themselves: not an entry.
        for (std::size_t i = 0; i < n; ++i)
            if (l != 0 || masks[i] != 0) type.levels.emplace_back(masks[i], static_cast<int>(l));
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(m, key, g, l, &syms);
        group.levels.push_back(count == 1 ? syms[0] : NO_SYMBOL);
    }
    group.type = type_index(types, std::move(type));
    return group;
}

const KeyType* type_of(const Keymap& map, const KeyGroup& group) {
    return group.type >= 0 && static_cast<std::size_t>(group.type) < map.types.size()
               ? &map.types[static_cast<std::size_t>(group.type)]
               : nullptr;
}

// The key's group that stands for `g`: its own, or with `wrap` (a key of
// fewer groups) the one XKB wraps `g` to; null where there is none.
const KeyGroup* group_for(const Key& key, int g, bool wrap) {
    const int n = static_cast<int>(key.groups.size());
    if (n == 0 || g < 0 || (!wrap && g >= n)) return nullptr;
    return &key.groups[static_cast<std::size_t>(g % n)];
}

bool in_range(const Key& key, const Rules& rules) {
    return key.code >= rules.lowest && key.code <= rules.highest;
}

// How `rules` reach a level of a key of this type, written into `p`.
void reach(Place& p, const KeyType& type, const Rules& rules, const bool level_keys[3]) {
    const auto lock_decides = [&](unsigned mods) {
        mods |= rules.locked;
        return level_for(type, mods ^ LOCK) != level_for(type, mods);
    };
    if (rules.reach == Rules::Reach::level_keys) {
        p.reached = p.level <= 2 && level_keys[p.level];
        p.mods = p.level == 1 ? SHIFT : p.level == 2 ? LEVEL3 : 0;
        p.lock = p.reached && lock_decides(p.mods);
        return;
    }
    for (const unsigned hold : rules.holds)
        if (level_for(type, hold | rules.locked) == p.level) {
            p.reached = true;
            p.mods = hold;
            p.lock = lock_decides(hold);
            return;
        }
}

}  // namespace

Keymap table_of(xkb_keymap* m) {
    Keymap out;
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts(m);
    out.num_groups = std::max(1, static_cast<int>(layouts));
    std::vector<State> empty;
    for (xkb_layout_index_t g = 0; g < layouts; ++g) {
        empty.emplace_back(xkb_state_new(m), xkb_state_unref);
        if (!empty.back()) return out;
        xkb_state_update_mask(empty.back().get(), 0, 0, 0, 0, 0, g);
    }
    for (xkb_keycode_t key = xkb_keymap_min_keycode(m); key <= xkb_keymap_max_keycode(m); ++key) {
        Key k{key, {}};
        for (xkb_layout_index_t g = 0; g < xkb_keymap_num_layouts_for_key(m, key) && g < layouts;
             ++g)
            k.groups.push_back(group_of(m, empty[g].get(), key, g, out.types));
        out.keys.push_back(std::move(k));
    }
    return out;
}

int level_for(const KeyType& type, unsigned mods) {
    const unsigned m = mods & type.mask;
    for (const auto& [entry_mods, level] : type.levels)
        if (entry_mods == m) return level;
    return 0;
}

bool is_dead_key(Sym sym) {
    return sym >= XKB_KEY_dead_grave && sym <= XKB_KEY_dead_longsolidusoverlay;
}

std::optional<Place> desktop_finds(const Keymap& map, int group, Sym sym, const Rules& rules) {
    for (const Key& key : map.keys) {
        const KeyGroup* g = in_range(key, rules) ? group_for(key, group, true) : nullptr;
        if (!g) continue;
        const auto at = std::find(g->levels.begin(), g->levels.end(), sym);
        if (at != g->levels.end())
            return Place{key.code, group, static_cast<int>(at - g->levels.begin()),
                         0,        sym,   key.groups.size() == 1};
    }
    return std::nullopt;
}

std::vector<Place> levels(const Keymap& map, const Rules& rules) {
    const bool own = rules.groups.empty();
    std::vector<int> groups = rules.groups;
    for (int g = 0; own && g < map.num_groups; ++g) groups.push_back(g);
    // Per group, whether the desktop finds a key for levels 1 and 2.
    std::vector<std::array<bool, 3>> keys(groups.size(), {true, false, false});
    if (rules.reach == Rules::Reach::level_keys)
        for (std::size_t i = 0; i < groups.size(); ++i) {
            const auto on_first = [&](Sym s) {
                const auto p = desktop_finds(map, groups[i], s, rules);
                return p && p->level == 0;
            };
            keys[i] = {true, on_first(XKB_KEY_Shift_L), on_first(XKB_KEY_ISO_Level3_Shift)};
        }
    std::vector<Place> out;
    for (const Key& key : map.keys) {
        if (!in_range(key, rules)) continue;
        for (std::size_t i = 0; i < groups.size(); ++i) {
            const KeyGroup* group = group_for(key, groups[i], !own);
            const KeyType* type = group ? type_of(map, *group) : nullptr;
            if (!type) continue;
            for (std::size_t l = 0; l < group->levels.size(); ++l) {
                Place p{key.code, groups[i],        static_cast<int>(l),
                        0,        group->levels[l], key.groups.size() == 1};
                reach(p, *type, rules, keys[i].data());
                out.push_back(p);
            }
        }
    }
    return out;
}

namespace {

bool main_block(std::uint32_t keycode) {
    const std::uint32_t code = keycode - 8;            // the input event code
    return keycode >= 8 && (code < 84 || code == 86);  // ... KEY_102ND
}

// The keystroke a place types, if it may type one at all.
std::optional<Keystroke> typed(const Place& p) {
    if (is_dead_key(p.sym)) return std::nullopt;
    return keystroke_of_keysym(p.sym);
}

Index desktop_lookup(const Keymap& map, Rules rules) {
    if (rules.groups.empty())
        for (int g = 0; g < map.num_groups; ++g) rules.groups.push_back(g);
    const std::vector<int> groups = rules.groups;
    std::vector<std::unordered_map<Sym, Place>> first(groups.size());
    std::vector<Place> scan;  // the first group's, in the desktop's order
    for (std::size_t i = 0; i < groups.size(); ++i) {
        rules.groups = {groups[i]};
        std::vector<Place> all = levels(map, rules);
        for (const Place& p : all) first[i].try_emplace(p.sym, p);
        if (i == 0) scan = std::move(all);
    }
    Index out;
    for (const Place& p : scan) {
        const auto k = typed(p);
        if (!k || out.contains(*k)) continue;
        const bool everywhere = std::all_of(first.begin(), first.end(), [&](const auto& f) {
            const auto at = f.find(p.sym);
            return at != f.end() && at->second.reached;
        });
        if (everywhere) out.emplace(*k, first[0].at(p.sym));
    }
    return out;
}

}  // namespace

Index lookup(const Keymap& map, const Rules& rules) {
    if (rules.desktop_picks) return desktop_lookup(map, rules);
    using Rank = std::tuple<bool, int, bool, int, std::uint32_t>;
    const auto rank = [&](const Place& p) {
        const bool other_group =
            rules.active_group && !p.any_group && p.group != *rules.active_group;
        return Rank{other_group, p.group, rules.main_block_first && !main_block(p.code),
                    __builtin_popcount(p.mods), p.code};
    };
    Index out;
    std::unordered_map<Keystroke, Rank, KeystrokeHash> ranks;
    for (const Place& p : levels(map, rules)) {
        const auto k = p.reached ? typed(p) : std::nullopt;
        if (!k) continue;
        const Rank r = rank(p);
        const auto [at, fresh] = ranks.try_emplace(*k, r);
        if (fresh || r < at->second) {
            at->second = r;
            out[*k] = p;
        }
    }
    return out;
}

}  // namespace layout
