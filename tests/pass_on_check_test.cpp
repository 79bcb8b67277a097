// What a program that passes keys on gets over XTest: the keys of the active
// group alone, and for the first keystroke it lacks, the name of a layout of
// the user's that has it.
#include "keyboard/xtest/pass_on_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "xkb_support.h"

namespace {

using x11::Index;
using x11::Place;

TEST(PassOnCheck, OnlyTheActiveGroupsKeysGoAndTheLayoutThatHasTheRestIsNamed) {
    // Group 0 "English (US)" active: a and Enter; group 1 "Russian": ж; the
    // euro sign only on a spare keycode, which has no group.
    Index present;
    present[Keystroke::character(U'a')] = Place{38, 0, false};
    present[Keystroke::key(NamedKey::enter)] = Place{36, 0, false};
    present[Keystroke::character(U'\u0436')] = Place{39, 1, false};
    present[Keystroke::character(U'\u20ac')] = Place{200, -1, false};
    Index active = present;
    active.erase(Keystroke::character(U'\u0436'));
    active.erase(Keystroke::character(U'\u20ac'));
    const std::vector<std::string> names = {"English (US)", "Russian"};

    struct Case {
        std::u32string code;
        std::optional<char32_t> refused;  // 0 for a key
        std::string layout;
    };
    const Case cases[] = {
        {U"", std::nullopt, ""},
        {U"aa\n", std::nullopt, ""},
        {U"a\u0436a", U'\u0436', "Russian"},
        {U"\u20ac\u0436", U'\u20ac', ""},
        {U"a\u00e9", U'\u00e9', ""},
        {U"a\t", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        std::vector<int> asked;
        const auto refusal =
            x11::pass_on_refusal(keystrokes(c.code), active, present, [&](int group) {
                asked.push_back(group);
                return group >= 0 && group < static_cast<int>(names.size()) ? names[group]
                                                                            : std::string();
            });
        ASSERT_EQ(refusal.has_value(), c.refused.has_value());
        if (!refusal) {
            EXPECT_TRUE(asked.empty()) << "names are asked of the server only for a refusal";
            continue;
        }
        EXPECT_EQ(refusal->why, Refusal::Why::not_passed_on);
        EXPECT_EQ(refusal->character, *c.refused);
        EXPECT_EQ(refusal->layout, c.layout);
        EXPECT_LE(asked.size(), 1u);
    }
}

}  // namespace
