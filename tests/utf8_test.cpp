#include "base/utf8.h"

#include <gtest/gtest.h>

namespace {

// Control characters a code may hold besides Tab and line feed, counted for
// the log: a GS1 code's group separators above all.
TEST(Utf8, CountsControlCharactersOtherThanTabAndLineFeed) {
    const struct {
        const char* what;
        std::string_view text;
        std::size_t controls;
    } cases[] = {
        {"an EAN-13 code", "4006381333931", 0},
        {"Tab and line feed are keys, not counted", "A\tB\nC", 0},
        {"two group separators",
         "0104600439931256\x1d"
         "21JgXJ5.T\x1d"
         "91EE06",
         2},
        {"carriage return, escape and delete", "\r\x1b\x7f", 3},
        {"Cyrillic and an emoji are not controls", "Жук \xF0\x9F\x98\x80", 0},
        {"U+0085 (a C1 control) is not counted", "\xC2\x85", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::count_controls(c.text), c.controls) << c.what;
}

}  // namespace
