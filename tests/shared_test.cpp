#include "app/shared.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(SharedCells, CopiesAreHandlesToTheSameCell) {
    SharedText a{"first"};
    SharedText b = a;
    b.write("second");
    EXPECT_EQ(a.read(), "second");
    EXPECT_TRUE(a.same_cell(b));
    EXPECT_EQ(a.handles(), 2);
    EXPECT_FALSE(a.same_cell(SharedText{"second"}));
}

TEST(SharedCells, CellOutlivesTheHandleThatMadeIt) {
    auto* original = new SharedFlag(false);
    SharedFlag kept = *original;
    delete original;
    kept.write(true);
    EXPECT_TRUE(kept.read());
    EXPECT_EQ(kept.handles(), 1);
}

// Readers always see one whole text, never a mix (ThreadSanitizer checks the rest).
TEST(SharedCells, ConcurrentWritesAndReadsSeeWholeValues) {
    SharedText text{std::string(64, 'a')};
    std::thread writer([handle = text] {
        for (int i = 0; i < 20000; ++i) handle.write(std::string(64, i % 2 ? 'b' : 'a'));
    });
    for (int i = 0; i < 20000; ++i) {
        const std::string seen = text.read();
        ASSERT_EQ(seen.size(), 64u);
        ASSERT_EQ(seen.find_first_not_of(seen[0]), std::string::npos);
    }
    writer.join();
}

}  // namespace
