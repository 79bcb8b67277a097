#include "keyboard/wayland/roundtrip.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace {
// Stop is looked at this often while the compositor is waited for.
constexpr std::chrono::milliseconds POLL_SLICE{20};
}  // namespace

bool bounded_roundtrip(wl_display* display, std::chrono::milliseconds timeout,
                       const StopCheck& stop) {
    using Clock = std::chrono::steady_clock;
    bool done = false;
    wl_callback* cb = wl_display_sync(display);
    static constexpr wl_callback_listener LISTENER = {
        [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
    wl_callback_add_listener(cb, &LISTENER, &done);
    const auto deadline = Clock::now() + timeout;
    while (!done) {
        if (wl_display_dispatch_pending(display) < 0 || done) break;
        if (wl_display_flush(display) < 0 && errno != EAGAIN) break;
        if ((stop && stop()) || Clock::now() >= deadline) break;
        if (wl_display_prepare_read(display) != 0) continue;
        pollfd p{wl_display_get_fd(display), POLLIN, 0};
        const auto left = std::min<Clock::duration>(POLL_SLICE, deadline - Clock::now());
        const int ms = static_cast<int>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
        if (::poll(&p, 1, ms) > 0) {
            if (wl_display_read_events(display) < 0) break;
        } else {
            wl_display_cancel_read(display);
        }
    }
    wl_callback_destroy(cb);
    return done;
}
