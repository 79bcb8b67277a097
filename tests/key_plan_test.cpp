// Key planning on X11 without a display: where characters sit on a map, and
// plans that no target can misread, however late it reads its events.
#include "keyboard/xtest/key_plan.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace x11 {
// Found by argument lookup: failures show steps, not bytes.
void PrintTo(const Step& s, std::ostream* os) {
    const char* ops[] = {"bind", "confirm", "press"};
    *os << ops[static_cast<int>(s.op)];
    if (s.op == Step::Op::press)
        *os << " #" << s.index << " code " << int(s.place.code) << " group " << s.place.group
            << (s.place.shift ? " +Shift" : "");
    for (const Binding& b : s.bindings)
        *os << " " << int(b.code) << "=[" << std::hex << b.levels[0] << "," << b.levels[1]
            << std::dec << "]";
}

}  // namespace x11

namespace {

using namespace x11;

constexpr unsigned LOCK = 2, MOD2 = 16;  // Caps Lock, Num Lock

// Types as the X server's default map has them.
const KeyType ONE_LEVEL{0, {}};
const KeyType TWO_LEVEL{1, {{1, 1}}};
const KeyType ALPHABETIC{1 | LOCK, {{1, 1}, {LOCK, 1}}};
const KeyType KEYPAD{1 | MOD2, {{1, 1}, {MOD2, 1}}};

// A small "us,ru" keyboard: a letter key with both groups, a digit key with one,
// a keypad key, Return, and two keycodes with no symbol.
Keymap us_ru() {
    Keymap m;
    m.types = {ONE_LEVEL, TWO_LEVEL, ALPHABETIC, KEYPAD};
    m.num_groups = 2;
    m.keys = {
        {38, {{2, {'a', 'A'}}, {2, {0x6c6, 0x6e6}}}},  // a A | Cyrillic_ef, Cyrillic_EF
        {10, {{1, {'1', '!'}}}},                       // 1 ! in every group
        {87, {{3, {0xff9c, 0xffb1}}}},                 // KP_End KP_1
        {36, {{0, {0xff0d}}}},                         // Return
        {93, {}},
        {97, {{0, {0}}}},
    };
    return m;
}

Keystroke ch(char32_t c) { return Keystroke::character(c); }

TEST(KeymapIndex, FindsEachCharacterInItsGroupAndLevel) {
    const Index idx = index_keymap(us_ru(), 0, 0);
    const struct {
        Keystroke want;
        std::optional<Place> place;
    } cases[] = {
        {ch('a'), Place{38, 0, false}},
        {ch('A'), Place{38, 0, true}},
        {ch(U'ф'), Place{38, 1, false}},  // a legacy keysym, found by its character
        {ch(U'Ф'), Place{38, 1, true}},
        {ch('1'), Place{10, -1, false}},  // one group: typed in whatever group is active
        {ch('!'), Place{10, -1, true}},
        {Keystroke::key(NamedKey::enter), Place{36, -1, false}},
        {ch('b'), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto it = idx.find(c.want);
        if (!c.place) {
            EXPECT_EQ(it, idx.end()) << "want " << c.want.code;
        } else {
            ASSERT_NE(it, idx.end()) << "want " << c.want.code;
            EXPECT_EQ(it->second, *c.place) << "want " << c.want.code;
        }
    }
}

TEST(KeymapIndex, LockedModifiersDecideTheLevel) {
    // With Caps Lock locked an alphabetic key gives upper case without Shift.
    const Index caps = index_keymap(us_ru(), LOCK, 0);
    EXPECT_EQ(caps.at(ch('A')), (Place{38, 0, false}));
    EXPECT_EQ(caps.at(ch('a')), (Place{38, 0, true}));  // level 1 again, as the type says
    // A group beyond the map's groups is never chosen.
    Keymap one = us_ru();
    one.num_groups = 1;
    EXPECT_EQ(index_keymap(one, 0, 0).count(ch(U'ф')), 0u);
}

TEST(KeymapIndex, EmptyKeycodesAreSpare) {
    EXPECT_EQ(empty_keycodes(us_ru()), (std::vector<std::uint8_t>{93, 97}));
}

// XWayland: the core keyboard may hold the Wayland seat's last keymap while
// XTest presses are read with the XTEST device's own map, or the other way
// round. Only what both type is typed with; only what both leave empty is spare.
TEST(KeymapIndex, OnlyKeysBothMapsAgreeOnAreTypedOrSpare) {
    const Keymap base = us_ru();
    const struct {
        const char* name;
        Key other;  // keycode 10 (or 93, empty in the base) in the other map
        bool typed_1;
        bool spare_93;
    } cases[] = {
        {"the same", {10, {{1, {'1', '!'}}}}, true, true},
        {"the same key with its own type table entry", {10, {{4, {'1', '!'}}}}, true, true},
        {"another character", {10, {{1, {'4', '$'}}}}, false, true},
        {"another type", {10, {{0, {'1', '!'}}}}, false, true},
        {"empty there", {10, {}}, false, true},
        {"a key there where the base has none", {93, {{0, {'q'}}}}, true, false},
    };
    for (const auto& c : cases) {
        Keymap other = base;
        other.types.push_back(TWO_LEVEL);  // index 4: another table, the same type
        for (Key& k : other.keys)
            if (k.code == c.other.code) k = c.other;
        const Keymap& o = other;
        for (const auto& [a, b] : {std::pair{&base, &o}, std::pair{&o, &base}}) {
            const Keymap agreed = agreed_keymap(*a, *b);
            EXPECT_EQ(index_keymap(agreed, 0, 0).count(ch('1')) == 1, c.typed_1) << c.name;
            const auto spare = empty_keycodes(agreed);
            EXPECT_EQ(std::count(spare.begin(), spare.end(), 93) == 1, c.spare_93) << c.name;
            EXPECT_EQ(std::count(spare.begin(), spare.end(), 97), 1) << c.name;
            EXPECT_EQ(index_keymap(agreed, 0, 0).count(ch(U'ф')), 1u) << c.name;
        }
    }
    // A key with groups is the same key only where both maps have as many groups.
    Keymap one_group = base;
    one_group.num_groups = 1;
    EXPECT_EQ(index_keymap(agreed_keymap(base, one_group), 0, 0).count(ch('a')), 0u);
    EXPECT_EQ(index_keymap(agreed_keymap(base, one_group), 0, 0).count(ch('1')), 1u);
}

TEST(KeysymRules, ControlCharactersAndNamedKeys) {
    const struct {
        Keystroke want;
        Sym sym;
    } cases[] = {
        {ch('a'), 'a'},
        {ch(U'ж'), 0x6d6},                          // Cyrillic_zhe: the legacy keysym
        {ch(U'😀'), 0x0101F600},                     // no legacy keysym: the Unicode one
        {ch('\r'), 0x0100000D},                     // a CR in a code is a character, not Return
        {ch(0x1D), 0x0100001D},                     // GS of GS1 codes
        {Keystroke::key(NamedKey::enter), 0xff0d},  // Return
        {Keystroke::key(NamedKey::tab), 0xff09},
    };
    for (const auto& c : cases) EXPECT_EQ(keysym_for(c.want), c.sym) << "want " << c.want.code;
    EXPECT_EQ(keystroke_of_keysym(0x6d6), ch(U'ж'));
    EXPECT_EQ(keystroke_of_keysym(0xff0d), Keystroke::key(NamedKey::enter));
    // Keypad keys (KP_1), modifiers and nothing type nothing we use.
    for (const Sym none : {Sym{0xffb1}, Sym{0xffe1}, NO_SYMBOL})
        EXPECT_EQ(keystroke_of_keysym(none), std::nullopt) << std::hex << none;
}

// Plays a plan against a target that may read each event as late as the next
// confirm, and returns what it could have typed: nullopt if any press could be
// read with a map that gives another character.
struct Outcome {
    std::vector<Keystroke> typed;  // a character 0 where nothing was typed
    bool ambiguous = false;
};

Outcome play(const std::vector<Step>& steps, const Index& present,
             const std::map<std::uint8_t, Binding>& start) {
    // Versions of each spare keycode's binding, with the step each was written at.
    std::map<std::uint8_t, std::vector<std::pair<std::size_t, Binding>>> versions;
    for (const auto& [code, b] : start) versions[code].push_back({0, b});
    std::vector<std::size_t> confirms;
    for (std::size_t s = 0; s < steps.size(); ++s) {
        if (steps[s].op == Step::Op::bind)
            for (const Binding& b : steps[s].bindings) versions[b.code].push_back({s, b});
        if (steps[s].op == Step::Op::confirm) confirms.push_back(s);
    }
    // What a press of `place` at step `s` types, as late as the target may read it.
    const auto read = [&](std::size_t s, const Place& place, bool& ambiguous) -> Keystroke {
        // The target knows the map as of the last confirm before the press at
        // least, and at most as of the next confirm after it.
        std::size_t from = 0, to = steps.size();
        for (std::size_t c : confirms) {
            if (c < s) from = c;
            if (c > s) {
                to = c;
                break;
            }
        }
        std::optional<Sym> sym;
        const auto& vs = versions[place.code];
        for (std::size_t v = 0; v < vs.size(); ++v) {
            const bool live_at_from =
                vs[v].first <= from && (v + 1 == vs.size() || vs[v + 1].first > from);
            if (!(live_at_from || (vs[v].first > from && vs[v].first < to))) continue;
            const Sym got = vs[v].second.levels[place.shift ? 1 : 0];
            if (sym && *sym != got) ambiguous = true;
            sym = got;
        }
        return sym ? keystroke_of_keysym(*sym).value_or(Keystroke{}) : Keystroke{};
    };
    Outcome out;
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const Step& step = steps[s];
        if (step.op != Step::Op::press) continue;
        // A spare keycode types what it holds when the target reads the press,
        // whatever an index of the map said before the plan.
        if (!versions.count(step.place.code)) {
            std::optional<Keystroke> on_map;
            for (const auto& [w, p] : present)
                if (p == step.place) on_map = w;
            out.typed.push_back(on_map.value_or(Keystroke{}));
            continue;
        }
        out.typed.push_back(read(s, step.place, out.ambiguous));
    }
    return out;
}

std::vector<Keystroke> wants_of(const std::u32string& s) {
    std::vector<Keystroke> out;
    for (char32_t c : s) out.push_back(ch(c));
    return out;
}

// Whether keycode 200 is still the planner's to use: it is bound in `steps`,
// or in the plan for eight characters no map has (two spare keycodes hold four
// at a time, so every one the planner has is bound again).
bool binds_200(SparePlanner& planner, const std::vector<Step>& steps, const Index& present) {
    const auto binds = [](const std::vector<Step>& plan) {
        return std::any_of(plan.begin(), plan.end(), [](const Step& s) {
            return std::any_of(s.bindings.begin(), s.bindings.end(),
                               [](const Binding& b) { return b.code == 200; });
        });
    };
    return binds(steps) || binds(planner.plan(wants_of(U"一丁七万丈三上下"), present));
}

// The map as the sink reads it back before each batch: the user's keys and,
// on the spare keycodes, what the planner bound there earlier.
Keymap with_bindings(Keymap map, const std::map<std::uint8_t, Binding>& server) {
    for (const auto& [code, b] : server) {
        Key key{code, {}};
        if (b.levels[0] != NO_SYMBOL) key.groups.push_back({1, {b.levels[0], b.levels[1]}});
        map.keys.push_back(std::move(key));
    }
    return map;
}

TEST(SparePlanner, NoTargetCanMisreadAPlanHoweverLateItReads) {
    // Few spare keycodes force re-binding again and again, as on a real map.
    // Every batch starts from the map read back with the earlier batches'
    // bindings on it, as in a phone connection that sends many lines.
    const std::u32string pool = U"жукЖУКÜüÉé€😀a1!";
    for (std::uint8_t spares : {1, 2, 3, 5}) {
        std::vector<std::uint8_t> codes;
        for (std::uint8_t c = 0; c < spares; ++c)
            codes.push_back(static_cast<std::uint8_t>(200 + c));
        SparePlanner planner(codes);
        std::map<std::uint8_t, Binding> server;
        for (std::uint8_t c : codes) server[c] = Binding{c};
        std::uint32_t seed = spares;
        for (int batch = 0; batch < 20; ++batch) {
            std::u32string text;
            for (int i = 0; i < 40; ++i) {
                seed = seed * 1103515245 + 12345;
                text += pool[(seed >> 16) % pool.size()];
            }
            const Index present = planner.index(with_bindings(us_ru(), server), 0, 0);
            const auto steps = planner.plan(wants_of(text), present);
            const Outcome out = play(steps, present, server);
            ASSERT_FALSE(out.ambiguous) << int(spares) << " spares, batch " << batch;
            ASSERT_EQ(out.typed, wants_of(text)) << int(spares) << " spares, batch " << batch;
            for (const Step& s : steps)
                if (s.op == Step::Op::bind)
                    for (const Binding& b : s.bindings) server[b.code] = b;
        }
    }
}

// Characters the map has change no map, however often a code presses them:
// every map change reaches every program (a window manager re-grabs its keys
// at each), and a program that passes keys on has no scancode for a keycode
// bound here. A key pressed again waits for the server's next millisecond
// instead (the typist's business).
TEST(SparePlanner, KeysOfTheMapPressedAgainBindNothing) {
    const Index present = index_keymap(us_ru(), 0, 0);
    SparePlanner planner({200, 201, 202, 203, 204, 205});
    for (const std::u32string code : {U"1aA1aa!a", U"1111", U"aaaaaaaaaaaaa"}) {
        const auto wants = wants_of(code);
        const auto steps = planner.plan(wants, present);
        ASSERT_EQ(steps.size(), wants.size());
        for (std::size_t i = 0; i < steps.size(); ++i)
            EXPECT_EQ(steps[i], Step::press(present.at(wants[i]), i));
    }
}

// A program that passes keys on (RDP, VNC, a virtual machine) gets keys of
// its active group alone: a group locked here does not travel, and a spare
// keycode has no key on the other side.
TEST(LayoutOnly, PressesKeysOfTheActiveGroupAndStopsAtTheFirstItLacks) {
    const struct {
        const char* what;
        int group;
        std::u32string code;
        std::vector<Step> steps;
    } cases[] = {
        {"Latin on the first group",
         0,
         U"aA1",
         {Step::press({38, 0, false}, 0), Step::press({38, 0, true}, 1),
          Step::press({10, -1, false}, 2)}},
        {"Cyrillic with the second group active",
         1,
         U"фФ!",
         {Step::press({38, 1, false}, 0), Step::press({38, 1, true}, 1),
          Step::press({10, -1, true}, 2)}},
        {"Cyrillic with the first group active", 0, U"1ф", {Step::press({10, -1, false}, 0)}},
        {"Latin with the second group active", 1, U"a", {}},
        {"a character on no key", 0, U"1€1", {Step::press({10, -1, false}, 0)}},
        {"a key pressed again, the same key",
         0,
         U"11",
         {Step::press({10, -1, false}, 0), Step::press({10, -1, false}, 1)}},
    };
    for (const auto& c : cases) {
        const Index layout = in_active_group(index_keymap(us_ru(), 0, c.group), c.group);
        EXPECT_EQ(plan_on_layout(wants_of(c.code), layout), c.steps) << c.what;
    }
    EXPECT_EQ(plan_on_layout(std::vector{Keystroke::key(NamedKey::enter)},
                             in_active_group(index_keymap(us_ru(), 0, 0), 0)),
              std::vector{Step::press({36, -1, false}, 0)})
        << "Enter on its own key";
}

TEST(SparePlanner, OneKeysymFillsBothLevels) {
    // Alone on a keycode, a cased letter would be typed in lower case.
    SparePlanner planner({200});
    const auto steps = planner.plan(wants_of(U"Ü"), {});
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps[0], Step::bind({Binding{200, {0xdc, 0xdc}}}));
    EXPECT_EQ(steps[1], Step::confirm());
    EXPECT_EQ(steps[2], Step::press(Place{200, -1, false}, 0));
}

TEST(SparePlanner, NewBindingsAreConfirmedBeforeTheirFirstPress) {
    SparePlanner planner({200, 201});
    const Index present = index_keymap(us_ru(), 0, 0);
    EXPECT_EQ(planner.plan(wants_of(U"aжу"), present),
              (std::vector<Step>{
                  Step::bind({Binding{200, {0x6d6, 0x6d6}}, Binding{201, {0x6d5, 0x6d5}}}),
                  Step::confirm(), Step::press(Place{38, 0, false}, 0),
                  Step::press(Place{200, -1, false}, 1), Step::press(Place{201, -1, false}, 2)}));
    // Bound already and confirmed: no map change and no wait next time.
    EXPECT_EQ(planner.plan(wants_of(U"у"), present),
              (std::vector<Step>{Step::press(Place{201, -1, false}, 0)}));
    // With every keycode taken, a new character goes to a free second level.
    EXPECT_EQ(planner.plan(wants_of(U"к"), present),
              (std::vector<Step>{Step::bind({Binding{200, {0x6d6, 0x6cb}}}), Step::confirm(),
                                 Step::press(Place{200, -1, true}, 0)}));
}

TEST(SparePlanner, StopsAtWhatCannotBeTyped) {
    SparePlanner none({});
    EXPECT_TRUE(none.plan(wants_of(U"ж"), {}).empty());
    const Index present = index_keymap(us_ru(), 0, 0);
    EXPECT_EQ(none.plan(wants_of(U"aжa"), present),
              (std::vector<Step>{Step::press(Place{38, 0, false}, 0)}))
        << "what comes before stays planned";
}

TEST(SparePlanner, TheBindingNeededLatestGivesWay) {
    SparePlanner planner({200, 201});
    (void)planner.plan(wants_of(U"жукЖ"), {});  // 200: ж к, 201: у Ж; every level taken
    // "Е" needs a keycode: 200 is needed next (ж), 201 only later (у), so 201
    // goes; "у" then comes back on its second level.
    const auto steps = planner.plan(wants_of(U"ЕжЕу"), {});
    const auto bind = std::find_if(steps.begin(), steps.end(),
                                   [](const Step& s) { return s.op == Step::Op::bind; });
    ASSERT_NE(bind, steps.end());
    EXPECT_EQ(bind->bindings,
              (std::vector<Binding>{Binding{201, {keysym_for(ch(U'Е')), keysym_for(ch(U'у'))}}}));
    // A keycode pressed since the last confirm is never the one re-bound before it.
    EXPECT_NE(std::find(steps.begin(), bind, Step::confirm()), bind);
}

// Before each batch the map is read back: what the user's side did to a spare
// keycode since (a layout loaded, another program's binding) decides whether
// the planner keeps it.
TEST(SparePlanner, ReconcilesWithTheMapReadBack) {
    const Sym zhe = keysym_for(ch(U'ж'));
    const struct {
        const char* name;
        std::vector<Key> keys;  // what the server now has on keycode 200
        bool kept;              // still the planner's
        bool bound_again;       // "ж" needs a new binding
    } cases[] = {
        {"still ours", {{200, {{1, {zhe, zhe}}}}}, true, false},
        {"emptied by a layout load", {{200, {}}}, true, true},
        {"emptied, a symbol-less group", {{200, {{0, {NO_SYMBOL}}}}}, true, true},
        {"someone else's symbol", {{200, {{1, {'q', 'Q'}}}}}, false, true},
        {"a second group added", {{200, {{1, {zhe, zhe}}, {1, {'q', 'Q'}}}}}, false, true},
        {"not in the map read", {}, true, false},
    };
    for (const auto& c : cases) {
        SparePlanner planner({200, 201});
        (void)planner.plan(wants_of(U"ж"), {});  // ж on 200
        Keymap map = us_ru();
        for (const Key& k : c.keys) map.keys.push_back(k);
        planner.reconcile(map, map);
        const auto steps = planner.plan(wants_of(U"ж"), index_keymap(us_ru(), 0, 0));
        const bool bound = std::any_of(steps.begin(), steps.end(),
                                       [](const Step& s) { return s.op == Step::Op::bind; });
        EXPECT_EQ(bound, c.bound_again) << c.name;
        EXPECT_EQ(binds_200(planner, steps, index_keymap(us_ru(), 0, 0)), c.kept) << c.name;
    }
}

// Where a press may be read with either of two maps, a binding counts only
// where both have it: one missing from either is written again (to both).
TEST(SparePlanner, ReconcilesWithBothMapsAPressMayBeReadWith) {
    const Sym zhe = keysym_for(ch(U'ж'));
    const Key ours{200, {{1, {zhe, zhe}}}}, empty{200, {}}, theirs{200, {{1, {'q', 'Q'}}}};
    const struct {
        Key xtest, core;
        bool kept, bound_again;
    } cases[] = {
        {ours, ours, true, false},   {ours, empty, true, true},    {empty, ours, true, true},
        {ours, theirs, false, true}, {theirs, empty, false, true},
    };
    for (const auto& c : cases) {
        SparePlanner planner({200, 201});
        (void)planner.plan(wants_of(U"ж"), {});  // ж on 200
        Keymap xtest = us_ru(), core = us_ru();
        xtest.keys.push_back(c.xtest);
        core.keys.push_back(c.core);
        planner.reconcile(xtest, core);
        const Index present = index_keymap(agreed_keymap(xtest, core), 0, 0);
        const auto steps = planner.plan(wants_of(U"ж"), present);
        EXPECT_EQ(std::any_of(steps.begin(), steps.end(),
                              [](const Step& s) { return s.op == Step::Op::bind; }),
                  c.bound_again);
        EXPECT_EQ(binds_200(planner, steps, present), c.kept);
    }
}

TEST(SparePlanner, ReleaseEmptiesOnlyBoundKeycodes) {
    SparePlanner planner({200, 201});
    (void)planner.plan(wants_of(U"ж"), {});
    EXPECT_EQ(planner.release(), (std::vector<Binding>{Binding{200}}));
    EXPECT_TRUE(planner.release().empty());
}

}  // namespace
