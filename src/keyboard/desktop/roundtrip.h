// A wl_display.sync round trip with a bound: a Stop or a compositor that does
// not answer ends it early, so that no caller waits for ever.
#pragma once

#include <wayland-client.h>

#include <chrono>

#include "base/stop_wait.h"

// True once the compositor has answered (every request before it is handled);
// false after `timeout`, a Stop, or a broken connection.
bool bounded_roundtrip(wl_display* display, std::chrono::milliseconds timeout, StopWait& stop);
