// The log on a stream nobody reads: callers never wait for it.
#include "base/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace
