// Serves one accepted phone connection: each non-empty line is shown in the
// status line and typed, followed by Enter.
#pragma once

#include <chrono>

#include "app/shared.h"
#include "keyboard/input_sink.h"
#include "server/net.h"

inline constexpr std::chrono::milliseconds READ_TIMEOUT{1000};
inline constexpr const char* STATUS_ACCEPTED_PREFIX = "✓ Принят: ";
inline constexpr const char* STATUS_KEYBOARD_FAILED_PREFIX = "Ошибка клавиатуры: ";

// Whether the listener that serves a connection has been told to stop: the
// shared `stop_requested` cell, or the stop token of the Start that made it.
struct StopSignal {
    SharedFlag stop_requested;
    SharedFlag start_stop;
    bool requested() const { return stop_requested.read() || start_stop.read(); }
};

// Takes ownership of the stream and closes it before returning. Returns false
// when the keyboard output could not be opened (the status then names why).
bool handle_connection(net::Socket stream, const SharedText& status, const StopSignal& stop,
                       const SinkOpener& open_sink);
