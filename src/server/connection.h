// Serves one accepted phone connection: each non-empty line is reported in the
// status and typed, followed by Enter.
#pragma once

#include <stop_token>
#include <string>

#include "keyboard/input_sink.h"
#include "keyboard/keyboard_output.h"
#include "net/net.h"
#include "server/status.h"

// A listener's status write: never overwrites the text of a Stop that came
// before it, however the two threads interleave (the Stop is requested before
// its text is written, and this checks under the cell's lock).
void write_status(const SharedStatus& status, const std::stop_token& stop, Status s);

enum class Served {
    to_the_end,            // the phone hung up, the connection failed, or a Stop
    keyboard_unavailable,  // typing could not start; the status says why
};

// Takes ownership of the stream and closes it before returning. A Stop ends a
// wait for the phone at once, and typing at its next step.
Served handle_connection(net::Socket stream, const SharedStatus& status, std::stop_token stop,
                         const SinkOpener& open_sink);
