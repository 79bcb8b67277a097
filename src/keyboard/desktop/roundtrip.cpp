#include "keyboard/desktop/roundtrip.h"

#include <cerrno>
#include <cstdint>

bool dispatch_until(wl_display* display, StopWait::Clock::time_point deadline, StopWait& stop,
                    const std::function<bool()>& done) {
    for (;;) {
        if (wl_display_dispatch_pending(display) < 0) return false;
        if (done()) return true;
        if (wl_display_flush(display) < 0 && errno != EAGAIN) return false;
        if (wl_display_prepare_read(display) != 0) continue;  // events came meanwhile
        if (stop.until(wl_display_get_fd(display), deadline) != StopWait::Woke::readable) {
            wl_display_cancel_read(display);
            return false;
        }
        if (wl_display_read_events(display) < 0) return false;
    }
}

bool bounded_roundtrip(wl_display* display, std::chrono::milliseconds timeout, StopWait& stop) {
    bool done = false;
    wl_callback* cb = wl_display_sync(display);
    static constexpr wl_callback_listener LISTENER = {
        [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
    wl_callback_add_listener(cb, &LISTENER, &done);
    (void)dispatch_until(display, StopWait::Clock::now() + timeout, stop, [&] { return done; });
    wl_callback_destroy(cb);
    return done;
}
