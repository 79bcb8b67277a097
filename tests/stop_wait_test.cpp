// The wait below the server: a Stop from another thread ends it, a readable
// descriptor ends it, and the deadline ends it; each says which.
#include "base/stop_wait.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = StopWait::Clock;

// Far enough that a wait that missed its wake-up fails the test instead.
constexpr auto FAR = 60s;

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        close(fds[0]);
        close(fds[1]);
    }
};

TEST(StopWait, AStopFromAnotherThreadEndsTheWait) {
    for (const bool with_fd : {false, true}) {
        std::stop_source stop;
        StopWait wait(stop.get_token());
        Pipe quiet;
        std::jthread stopper([&] {
            std::this_thread::sleep_for(50ms);
            stop.request_stop();
        });
        EXPECT_EQ(wait.until(with_fd ? quiet.fds[0] : -1, Clock::now() + FAR),
                  StopWait::Woke::stopped)
            << (with_fd ? "beside a descriptor" : "alone");
        EXPECT_TRUE(wait.stopped());
    }
}

// A Stop that comes while a wait is being taken down must not write to its
// descriptor once closed (another thread may have been given the number):
// ThreadSanitizer sees the close and the write race where it could.
TEST(StopWait, AStopWhileTheWaitEndsTouchesNoClosedDescriptor) {
    for (int i = 0; i < 200; ++i) {
        std::stop_source stop;
        std::optional<StopWait> wait(std::in_place, stop.get_token());
        std::jthread stopper([&] { stop.request_stop(); });
        wait.reset();
        stopper.join();
        EXPECT_TRUE(stop.stop_requested());
    }
}

TEST(StopWait, AStopBeforeTheWaitEndsItAtOnce) {
    std::stop_source stop;
    stop.request_stop();
    StopWait wait(stop.get_token());
    EXPECT_EQ(wait.until(-1, Clock::time_point::max()), StopWait::Woke::stopped);
}

TEST(StopWait, ReadableDescriptorOrDeadline) {
    StopWait wait(std::stop_token{});
    Pipe p;
    EXPECT_EQ(wait.until(p.fds[0], Clock::now() + 10ms), StopWait::Woke::timed_out);
    EXPECT_EQ(wait.until(-1, Clock::now() - 1s), StopWait::Woke::timed_out) << "a past deadline";
    ASSERT_EQ(write(p.fds[1], "x", 1), 1);
    EXPECT_EQ(wait.until(p.fds[0], Clock::now() + FAR), StopWait::Woke::readable);
}

// A descriptor that is not open can never become readable: the wait says it
// failed at once rather than "readable" (a reader would fail) or waiting out
// a deadline that may be none (a caller that waits again would spin).
TEST(StopWait, ADescriptorThatIsNotOpenFailsTheWait) {
    StopWait wait(std::stop_token{});
    int closed = -1;
    {
        Pipe p;
        closed = p.fds[0];
    }
    EXPECT_EQ(wait.until(closed, Clock::time_point::max()), StopWait::Woke::failed);
}

}  // namespace
