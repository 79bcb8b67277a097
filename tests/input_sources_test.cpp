// Which of GNOME Shell's input sources is active, read from its settings the
// way the Shell itself decides it.
#include "keyboard/desktop/input_sources.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(InputSources, TheActiveOneIsTheShells) {
    const InputSource us{"xkb", "us"}, ru{"xkb", "ru"}, de{"xkb", "de"}, anthy{"ibus", "anthy"};
    const struct {
        const char* what;
        std::vector<InputSource> sources, recent;
        InputSource active;
    } cases[] = {
        {"never switched", {us, ru}, {}, us},
        {"switched to the second", {us, ru}, {ru, us}, ru},
        {"switched back", {us, ru}, {us, ru}, us},
        // The Shell takes the recent order only when it names two or more of
        // the sources it still has.
        {"one recent source known", {us, ru}, {ru}, us},
        {"the recent one removed since", {us, de}, {ru, de, us}, de},
        {"a source added since", {us, ru, de}, {ru, us}, ru},
        {"an input method", {us, anthy}, {anthy, us}, anthy},
        {"no sources: the Shell's default", {}, {ru, us}, us},
    };
    for (const auto& c : cases) EXPECT_EQ(active_source(c.sources, c.recent), c.active) << c.what;
}

}  // namespace
