#include "keyboard/xtest/marker_read.h"

#include <gtest/gtest.h>

namespace {

using x11::MapFetch;

// Keycodes as on Xvfb: 8 to 255, markers naming 9 and 10, the reserved key 248
// (the highest empty one), spare keycodes bound between them.
constexpr x11::MarkerKeys KEYS{8, 255, {9, 10}, 248};

TEST(MarkerRead, EachRequestForKeySymbolsReadsAsWhatMadeIt) {
    const struct {
        const char* what;
        int turn;
        unsigned first, count;
        MapFetch read;
    } cases[] = {
        // The program refreshed for our marker while our change was pending.
        {"marker of this confirm, reserved change pending", 0, 9, 240, MapFetch::answer},
        {"marker of this confirm, a binding change pending", 0, 9, 85, MapFetch::answer},
        {"marker of the other turn", 1, 10, 239, MapFetch::answer},
        {"marker of the confirm before", 1, 9, 240, MapFetch::stale_answer},
        // A refresh with nothing pending asks for every key: no proof of
        // order, but proof that the program refreshes.
        {"refresh, nothing pending", 0, 8, 248, MapFetch::every_key},
        // Lookups and refreshes of real notices ask for the changed keys only.
        {"lookup of the reserved change", 0, 248, 1, MapFetch::pending_taken},
        {"lookup of bindings and the reserved change", 0, 93, 156, MapFetch::pending_taken},
        {"lookup of bindings only", 0, 93, 38, MapFetch::other},
        {"lookup of the highest binding below the reserved key", 0, 230, 18, MapFetch::other},
        {"another program changed keycode 8", 0, 8, 1, MapFetch::other},
        {"nothing asked", 0, 9, 0, MapFetch::other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(x11::read_map_request(KEYS, c.turn, c.first, c.count), c.read) << c.what;
}

TEST(MarkerRead, TypingKeepsOnlyTheKeysBetweenTheMarkersAndTheReservedKey) {
    const struct {
        unsigned code;
        bool free;
    } cases[] = {{8, false}, {9, false},  {10, false},  {11, true},
                 {93, true}, {247, true}, {248, false}, {255, false}};
    for (const auto& c : cases)
        EXPECT_EQ(KEYS.leaves_free(static_cast<std::uint8_t>(c.code)), c.free) << c.code;
}

}  // namespace
