// Serves one accepted phone connection: each non-empty line is shown in the
// status line and typed, followed by Enter.
#pragma once

#include <chrono>
#include <string>

#include "keyboard/input_sink.h"
#include "server/net.h"
#include "shared.h"

inline constexpr std::chrono::milliseconds READ_TIMEOUT{1000};

// Whether the listener that serves a connection has been told to stop: the
// shared `stop_requested` cell, or the token of the Start that made it.
struct StopSignal {
    SharedFlag stop_requested;
    StopToken token;
    bool requested() const { return token.requested() || stop_requested.read(); }
};

// A listener's status write: never overwrites the text of a Stop that came
// before it, however the two threads interleave.
void write_status(const SharedText& status, const StopToken& token, std::string text);

enum class Served {
    to_the_end,            // the phone hung up, the connection failed, or a Stop
    keyboard_unavailable,  // typing could not start; the status says why
};

// Takes ownership of the stream and closes it before returning.
Served handle_connection(net::Socket stream, const SharedText& status, const StopSignal& stop,
                         const SinkOpener& open_sink);
