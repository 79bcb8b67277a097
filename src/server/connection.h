// Serves one accepted phone connection: each non-empty line is shown in the
// status line and typed, followed by Enter.
#pragma once

#include <stop_token>
#include <string>

#include "base/shared.h"
#include "keyboard/input_sink.h"
#include "keyboard/keyboard_output.h"
#include "net/net.h"

// A listener's status write: never overwrites the text of a Stop that came
// before it, however the two threads interleave (the Stop is requested before
// its text is written, and this checks under the cell's lock).
void write_status(const SharedText& status, const std::stop_token& stop, std::string text);

// The status line's text for a keyboard that failed.
std::string keyboard_failure_text(const KeyboardError& e);

enum class Served {
    to_the_end,            // the phone hung up, the connection failed, or a Stop
    keyboard_unavailable,  // typing could not start; the status says why
};

// Takes ownership of the stream and closes it before returning. A Stop ends a
// wait for the phone at once, and typing at its next step.
Served handle_connection(net::Socket stream, const SharedText& status, std::stop_token stop,
                         const SinkOpener& open_sink);
