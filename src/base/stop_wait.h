// Waits that a Stop ends at once: a file descriptor (a display's connection)
// is watched beside an eventfd that the stop callback writes to, so nothing
// below the server looks at the Stop in slices.
#pragma once

#include <poll.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

class StopWait {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Woke {
        readable,
        stopped,
        timed_out,
        failed,  // the wait itself failed (a descriptor poll() cannot watch)
    };

    // A default token never stops.
    explicit StopWait(std::stop_token stop);
    ~StopWait();
    StopWait(const StopWait&) = delete;
    StopWait& operator=(const StopWait&) = delete;

    // Until `fd` is ready for `events` (readable by default), a Stop, or
    // `deadline` (Clock::time_point::max(): none). With `fd` < 0 only the Stop
    // or the deadline end it.
    Woke until(int fd, Clock::time_point deadline, short events = POLLIN);
    bool stopped() const { return stop_.stop_requested(); }

  private:
    std::stop_token stop_;
    int event_fd_ = -1;
    // Removed before the eventfd closes: a Stop meanwhile would write to a
    // closed (or another's) descriptor.
    std::optional<std::stop_callback<std::function<void()>>> wake_;
};
