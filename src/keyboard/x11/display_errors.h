// Xlib's one error handler per process, shared with the window's toolkit: the
// sinks' own connections are marked, and their errors ignored.
#pragma once

#include <X11/Xlib.h>

namespace x11 {

// Once, from the thread that asks for the opener, before any sink exists.
void install_error_handler();
// Whether the display could be marked as a sink's (a slot was free).
bool mark_sink_display(Display* d);
void unmark_sink_display(Display* d);

}  // namespace x11
