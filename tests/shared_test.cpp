#include "base/shared.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

namespace {

TEST(SharedCells, CopiesAreHandlesToTheSameCell) {
    SharedCell<std::string> a{"first"};
    SharedCell<std::string> b = a;
    b.write("second");
    EXPECT_EQ(a.read(), "second");
    SharedCell<std::string> other{"second"};
    other.write("third");
    EXPECT_EQ(a.read(), "second");  // a cell of the same value is another cell
}

TEST(SharedCells, CellOutlivesTheHandleThatMadeIt) {
    auto* original = new SharedFlag(false);
    SharedFlag kept = *original;
    delete original;
    kept.write(true);
    EXPECT_TRUE(kept.read());
}

TEST(SharedCells, ConditionalWriteChecksUnderTheLock) {
    SharedCell<std::string> status{"stopped"};
    std::stop_source stop;
    EXPECT_TRUE(status.write_if([&] { return !stop.stop_requested(); }, "connected"));
    EXPECT_EQ(status.read(), "connected");
    stop.request_stop();
    EXPECT_FALSE(status.write_if([&] { return !stop.stop_requested(); }, "accepted"));
    EXPECT_EQ(status.read(), "connected");
}

// A stop that writes its text after requesting is never overwritten by a writer
// that checks the token: whichever order the two take, the stop's text stays.
TEST(SharedCells, TokenCheckedWriteNeverOvertakesALaterStop) {
    for (int round = 0; round < 2000; ++round) {
        SharedCell<std::string> status{"waiting"};
        std::stop_source stop;
        std::thread listener([&] {
            (void)status.write_if([&] { return !stop.stop_requested(); }, std::string("phone"));
        });
        stop.request_stop();
        status.write("stopped");
        listener.join();
        ASSERT_EQ(status.read(), "stopped") << "round " << round;
    }
}

// Readers always see one whole text, never a mix (ThreadSanitizer checks the rest).
TEST(SharedCells, ConcurrentWritesAndReadsSeeWholeValues) {
    SharedCell<std::string> text{std::string(64, 'a')};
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
