// The log on a stream nobody reads: callers never wait for it.
#include "base/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A launcher's pipe that nobody reads while the receiver types: writing lines
// never waits for it, what does not fit is counted, and once the stream is
// read again the lines that were kept come in order, each gap told by its count.
TEST(Log, AStreamNobodyReadsHoldsNoCallerUp) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int saved = dup(2);
    ASSERT_EQ(dup2(fds[1], 2), 2);
    constexpr int LINES = 20000;  // 2 MB: far more than the pipe and the queue hold
    const std::string padding(90, '.');
    for (int i = 0; i < LINES; ++i) logline::write("line " + std::to_string(i) + " " + padding);
    // Every call returned with the stream unread. Now it is read.
    std::string got;
    std::jthread reader([&] {
        char buffer[65536];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) got.append(buffer, n);
    });
    const bool drained = logline::drain(120s);
    dup2(saved, 2);
    close(saved);
    close(fds[1]);
    reader.join();
    close(fds[0]);
    ASSERT_TRUE(drained) << "the lines were not written once the stream was read";

    // Each count stands where its lines would have been: the next line kept is
    // the one after them.
    std::istringstream lines(got);
    int kept = 0, dropped = 0, next = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::string text = line.size() > 13 ? line.substr(13) : "";  // past the stamp
        if (text.rfind("line ", 0) == 0) {
            EXPECT_EQ(std::stoi(text.substr(5)), next) << "a line lost without a count, or moved";
            next = std::stoi(text.substr(5)) + 1;
            ++kept;
        } else if (const auto at = text.find(" log lines dropped"); at != std::string::npos) {
            dropped += std::stoi(text.substr(0, at));
            next += std::stoi(text.substr(0, at));
        }
    }
    EXPECT_GT(kept, 0);
    EXPECT_GT(dropped, 0) << "nothing was dropped: the queue did not fill";
    EXPECT_EQ(kept + dropped, LINES);
}

// The process's last line, before it ends at once (its display went away):
// another thread that goes on writing never gets a line in after it, and what
// was dropped before it is counted before it.
TEST(LogDeathTest, TheLastLineStaysLast) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int fds[2];
            if (pipe(fds) != 0) std::_Exit(3);
            const int stream = dup(2);
            dup2(fds[1], 2);  // not read yet: the queue fills and lines are dropped
            const std::string padding(90, '.');
            for (int i = 0; i < 20000; ++i) logline::write("before " + padding);
            // By then the log's writer is held in its write to the full pipe:
            // the queue is full, and the next lines are dropped and counted.
            std::this_thread::sleep_for(100ms);
            for (int i = 0; i < 20000; ++i) logline::write("before " + padding);
            std::jthread other([](std::stop_token stop) {
                for (; !stop.stop_requested(); std::this_thread::sleep_for(100us))
                    logline::write("from another thread");
            });
            std::this_thread::sleep_for(50ms);
            // Not written while the stream takes nothing.
            if (logline::write_last("the last line", 0ms)) std::_Exit(4);
            std::jthread reader([&] {
                char buffer[65536];
                ssize_t n;
                while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
                    if (write(stream, buffer, static_cast<std::size_t>(n)) != n) return;
            });
            if (!logline::drain(10s)) std::_Exit(5);
            std::this_thread::sleep_for(50ms);  // the other thread writes on
            (void)logline::drain(10s);
            std::_Exit(1);
        },
        testing::ExitedWithCode(1), "log lines dropped.*\n[^\n]* the last line\n$");
}

}  // namespace
