// Waits on a Wayland connection with a bound: a Stop or a compositor that does
// not answer ends them early, so that no caller waits for ever.
#pragma once

#include <wayland-client.h>

#include <chrono>
#include <functional>

#include "base/stop_wait.h"

// Dispatches the compositor's events until `done()` holds after them; false
// at `deadline`, a Stop, or a broken connection. Waits on the connection's
// descriptor in between, never in slices.
bool dispatch_until(wl_display* display, StopWait::Clock::time_point deadline, StopWait& stop,
                    const std::function<bool()>& done);

// True once the compositor has answered (every request before it is handled);
// false after `timeout`, a Stop, or a broken connection.
bool bounded_roundtrip(wl_display* display, std::chrono::milliseconds timeout, StopWait& stop);
