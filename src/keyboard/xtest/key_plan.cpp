#include "keyboard/xtest/key_plan.h"

#include <algorithm>
#include <utility>

#include "keyboard/layout/keysyms.h"

namespace x11 {

Sym keysym_for(const Keystroke& k) {
    return k.kind == Keystroke::Kind::key ? keysym_of_named_key(k.named())
                                          : keysym_of_character(k.code);
}

Index index_keymap(const Keymap& map, unsigned locked_mods, int active_group) {
    layout::Rules rules;
    rules.holds = {0, SHIFT_MASK};
    rules.locked = locked_mods;
    rules.active_group = active_group;
    Index index;
    for (const auto& [k, p] : layout::lookup(map, rules))
        index.emplace(
            k, Place{static_cast<std::uint8_t>(p.code), p.any_group ? -1 : p.group, p.mods != 0});
    return index;
}

std::vector<std::uint8_t> empty_keycodes(const Keymap& map) {
    std::vector<std::uint8_t> codes;
    for (const Key& key : map.keys)
        if (key.empty()) codes.push_back(static_cast<std::uint8_t>(key.code));
    return codes;
}

namespace {

// Whether a group types the same under map `ma` as `gb` does under `mb`.
bool same_group(const Keymap& ma, const KeyGroup& ga, const Keymap& mb, const KeyGroup& gb) {
    if (ga.levels != gb.levels) return false;
    const auto type = [](const Keymap& m, int t) -> const KeyType* {
        return t >= 0 && static_cast<std::size_t>(t) < m.types.size()
                   ? &m.types[static_cast<std::size_t>(t)]
                   : nullptr;
    };
    const KeyType* ta = type(ma, ga.type);
    const KeyType* tb = type(mb, gb.type);
    if (!ta || !tb) return ta == tb;
    auto la = ta->levels, lb = tb->levels;
    std::sort(la.begin(), la.end());
    std::sort(lb.begin(), lb.end());
    return ta->mask == tb->mask && la == lb;
}

}  // namespace

Keymap agreed_keymap(const Keymap& a, const Keymap& b) {
    Keymap out{a.types, {}, a.num_groups};
    for (const Key& ka : a.keys) {
        const auto kb = std::find_if(b.keys.begin(), b.keys.end(),
                                     [&](const Key& k) { return k.code == ka.code; });
        bool same = kb != b.keys.end() && kb->groups.size() == ka.groups.size() &&
                    (ka.groups.size() <= 1 || a.num_groups == b.num_groups);
        for (std::size_t g = 0; same && g < ka.groups.size(); ++g)
            same = same_group(a, ka.groups[g], b, kb->groups[g]);
        if (same) {
            out.keys.push_back(ka);
        } else {
            out.keys.push_back({ka.code, {KeyGroup{0, {VOID_SYMBOL}}}});
        }
    }
    return out;
}

Index in_active_group(Index index, int active_group) {
    std::erase_if(index, [&](const auto& entry) {
        return entry.second.group != -1 && entry.second.group != active_group;
    });
    return index;
}

std::vector<Step> plan_on_layout(std::span<const Keystroke> keystrokes, const Index& layout) {
    std::vector<Step> steps;
    for (std::size_t i = 0; i < keystrokes.size(); ++i) {
        const auto it = layout.find(keystrokes[i]);
        if (it == layout.end()) break;
        steps.push_back(Step::press(it->second, i));
    }
    return steps;
}

SparePlanner::SparePlanner(std::vector<std::uint8_t> spare_codes) {
    for (std::uint8_t c : spare_codes) spares_.push_back({c, {}, false});
}

Index SparePlanner::index(const Keymap& map, unsigned locked_mods, int active_group) const {
    // What an earlier batch bound is not the user's: taken for a key of the
    // map, a character left on a spare keycode was pressed there without
    // holding the keycode, so the same stretch could re-bind it to a later
    // character before the target read the press (the later character then
    // arrived in its place).
    Keymap user = map;
    std::erase_if(user.keys, [&](const Key& k) {
        return std::any_of(spares_.begin(), spares_.end(),
                           [&](const Spare& s) { return s.code == k.code; });
    });
    return index_keymap(user, locked_mods, active_group);
}

Binding SparePlanner::binding_of(const Spare& s) const {
    Binding b{s.code};
    // A keycode that holds one keysym holds it on both levels: with the second
    // level empty, the server would treat it as a cased letter and type its
    // lower case without Shift.
    b.levels[0] = s.want[0] ? keysym_for(*s.want[0]) : NO_SYMBOL;
    b.levels[1] = s.want[1] ? keysym_for(*s.want[1]) : b.levels[0];
    return b;
}

SparePlanner::Spare* SparePlanner::bound(const Keystroke& w, bool& shift) {
    for (Spare& s : spares_) {
        if (s.want[0] == w) {
            shift = false;
            return &s;
        }
        if (s.want[1] == w) {
            shift = true;
            return &s;
        }
    }
    return nullptr;
}

// Where each keystroke of a batch comes next, for choosing which binding to
// give up.
class NextUses {
  public:
    explicit NextUses(std::span<const Keystroke> wants) : n_(wants.size()), next_same_(n_, n_) {
        for (std::size_t i = n_; i-- > 0;) {
            auto it = first_.find(wants[i]);
            next_same_[i] = it == first_.end() ? n_ : it->second;
            first_[wants[i]] = i;
        }
    }
    // `w` is typed at `at`.
    void seen(const Keystroke& w, std::size_t at) { last_seen_[w] = at; }
    // Where `w` comes next after `at`; the batch's end if never.
    std::size_t after(const std::optional<Keystroke>& w, std::size_t at) const {
        if (!w) return n_;
        if (auto it = last_seen_.find(*w); it != last_seen_.end()) return next_same_[it->second];
        auto it = first_.find(*w);
        return it == first_.end() || it->second < at ? n_ : it->second;
    }

  private:
    std::size_t n_;
    std::vector<std::size_t> next_same_;
    std::unordered_map<Keystroke, std::size_t, KeystrokeHash> first_;
    std::unordered_map<Keystroke, std::size_t, KeystrokeHash> last_seen_;
};

std::size_t SparePlanner::gather(std::span<const Keystroke> wants, std::size_t from,
                                 const Index& present, NextUses& uses,
                                 std::vector<std::uint8_t>& changed) {
    std::vector<std::uint8_t> in_stretch;
    auto used_here = [&](std::uint8_t c) {
        return std::find(in_stretch.begin(), in_stretch.end(), c) != in_stretch.end();
    };
    std::size_t j = from;
    for (; j < wants.size(); ++j) {
        const Keystroke& w = wants[j];
        if (present.count(w)) continue;
        bool shift = false;
        if (Spare* s = bound(w, shift)) {
            if (!used_here(s->code)) in_stretch.push_back(s->code);
            uses.seen(w, j);
            continue;
        }
        if (keysym_for(w) == NO_SYMBOL) break;
        int level = 0;
        Spare* pick = choose_slot(level, [&](const Spare& sp) {
            return !used_here(sp.code)
                       ? std::min(uses.after(sp.want[0], j), uses.after(sp.want[1], j))
                       : std::optional<std::size_t>{};
        });
        if (!pick) break;
        pick->want[level] = w;
        uses.seen(w, j);
        if (!used_here(pick->code)) in_stretch.push_back(pick->code);
        if (std::find(changed.begin(), changed.end(), pick->code) == changed.end())
            changed.push_back(pick->code);
    }
    return j;
}

void SparePlanner::write(std::vector<std::uint8_t> changed, std::vector<Step>& steps) {
    if (changed.empty()) return;
    std::sort(changed.begin(), changed.end());
    std::vector<Binding> bindings;
    for (std::uint8_t c : changed)
        for (const Spare& s : spares_)
            if (s.code == c) bindings.push_back(binding_of(s));
    steps.push_back(Step::bind(std::move(bindings)));
    steps.push_back(Step::confirm());
    for (Spare& s : spares_) s.dirty = false;
}

std::vector<Step> SparePlanner::plan(std::span<const Keystroke> wants, const Index& present) {
    const std::size_t n = wants.size();
    NextUses uses(wants);
    std::vector<Step> steps;
    std::size_t i = 0;
    while (i < n) {
        std::vector<std::uint8_t> changed;
        const std::size_t end = gather(wants, i, present, uses, changed);
        if (end == i) {
            const bool any_dirty =
                std::any_of(spares_.begin(), spares_.end(), [](const Spare& s) { return s.dirty; });
            // Keycodes a confirm frees: then again.
            if (!any_dirty) break;  // cannot be typed at all
            steps.push_back(Step::confirm());
            for (Spare& s : spares_) s.dirty = false;
            continue;
        }
        // The stretch's change, then a confirm: from it on the target reads
        // the new bindings, and has read every press before.
        write(std::move(changed), steps);
        for (; i < end; ++i) {
            if (auto it = present.find(wants[i]); it != present.end()) {
                steps.push_back(Step::press(it->second, i));
                continue;
            }
            bool shift = false;
            Spare* s = bound(wants[i], shift);
            s->dirty = true;
            steps.push_back(Step::press(Place{s->code, -1, shift}, i));
        }
    }
    return steps;
}

std::vector<Binding> SparePlanner::release() {
    std::vector<Binding> out;
    for (Spare& s : spares_) {
        if (!s.want[0] && !s.want[1]) continue;
        s.want[0] = s.want[1] = std::nullopt;
        out.push_back(Binding{s.code});
    }
    return out;
}

SparePlanner::Spare* SparePlanner::choose_slot(
    int& level, const std::function<std::optional<std::size_t>(const Spare&)>& next_use) {
    // A free level first: an empty keycode, or the second level of one that
    // holds a single keysym (its first level's meaning stays).
    for (Spare& s : spares_)
        if (!s.want[0]) {
            level = 0;
            return &s;
        }
    for (Spare& s : spares_)
        if (!s.want[1]) {
            level = 1;
            return &s;
        }
    // Else the binding needed latest gives way (farthest next use), among
    // keycodes that no target can still be reading (not dirty) and that the
    // stretch being planned does not press.
    Spare* pick = nullptr;
    std::size_t pick_next = 0;
    for (Spare& s : spares_) {
        if (s.dirty) continue;
        const auto next = next_use(s);
        if (!next) continue;
        if (!pick || *next > pick_next) {
            pick = &s;
            pick_next = *next;
        }
    }
    if (pick) pick->want[0] = pick->want[1] = std::nullopt;
    level = 0;
    return pick;
}

void SparePlanner::reconcile(const Keymap& a, const Keymap& b) {
    enum class Seen { absent, ours, empty, theirs };
    const auto seen = [](const Keymap& map, const Binding& want) {
        const auto key = std::find_if(map.keys.begin(), map.keys.end(),
                                      [&](const Key& k) { return k.code == want.code; });
        if (key == map.keys.end()) return Seen::absent;
        Binding have{want.code};
        if (!key->groups.empty()) {
            const auto& levels = key->groups[0].levels;
            for (std::size_t l = 0; l < 2 && l < levels.size(); ++l) have.levels[l] = levels[l];
        }
        const bool empty = key->empty();
        if (key->groups.size() > 1 || (!empty && !(have == want))) return Seen::theirs;
        return empty ? Seen::empty : Seen::ours;
    };
    for (auto it = spares_.begin(); it != spares_.end();) {
        const Binding want = binding_of(*it);
        const Seen sa = seen(a, want), sb = seen(b, want);
        if (sa == Seen::theirs || sb == Seen::theirs) {
            it = spares_.erase(it);  // someone else's symbols now: not ours to write
            continue;
        }
        // Emptied in either: bound anew (in both) when needed.
        if (sa == Seen::empty || sb == Seen::empty) it->want[0] = it->want[1] = std::nullopt;
        ++it;
    }
}

}  // namespace x11
