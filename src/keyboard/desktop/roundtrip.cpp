#include "keyboard/desktop/roundtrip.h"

#include <cerrno>
#include <cstdint>

bool bounded_roundtrip(wl_display* display, std::chrono::milliseconds timeout, StopWait& stop) {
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
        if (stop.stopped() || Clock::now() >= deadline) break;
        if (wl_display_prepare_read(display) != 0) continue;
        if (stop.until(wl_display_get_fd(display), deadline) == StopWait::Woke::readable) {
            if (wl_display_read_events(display) < 0) break;
        } else {
            wl_display_cancel_read(display);
        }
    }
    wl_callback_destroy(cb);
    return done;
}
