#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/stop_wait.h"

StopWait::StopWait(std::stop_token stop)
    : stop_(stop), event_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    wake_.emplace(stop, [this] {
        const std::uint64_t one = 1;
        if (event_fd_ >= 0) (void)!::write(event_fd_, &one, sizeof one);
    });
}

StopWait::~StopWait() {
    wake_.reset();  // waits for a callback that runs now
    if (event_fd_ >= 0) ::close(event_fd_);
}

StopWait::Woke StopWait::until(int fd, Clock::time_point deadline, short events) {
    for (;;) {
        if (stopped()) return Woke::stopped;
        int ms = -1;
        if (deadline != Clock::time_point::max()) {
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) return Woke::timed_out;
            ms = static_cast<int>(std::min<std::int64_t>(
                std::chrono::ceil<std::chrono::milliseconds>(left).count(), 1 << 30));
        }
        // A negative descriptor is left out by poll. Without an eventfd (the
        // process had none left) a Stop is seen at the deadline.
        pollfd fds[2] = {{event_fd_, POLLIN, 0}, {fd, events, 0}};
        const int n = ::poll(fds, 2, ms);
        if (n < 0 && errno != EINTR) return Woke::failed;
        if (n > 0 && fds[0].revents) return Woke::stopped;
        // A descriptor that is not open is never readable: waiting on would spin.
        if (n > 0 && (fds[1].revents & POLLNVAL)) return Woke::failed;
        if (n > 0 && fds[1].revents) return Woke::readable;
    }
}
