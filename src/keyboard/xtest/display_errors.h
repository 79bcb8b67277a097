// Xlib's one error handler per process, shared with the window's toolkit: the
// sinks' own connections are marked, and their errors kept for the sink to
// read; every other connection's go to the handler that was there before.
// Its one handler of lost connections is ours for every connection.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace x11 {

// An error the server sent on a sink's connection.
struct XError {
    unsigned char error_code = 0;
    unsigned char request_code = 0;  // the request's major opcode
    unsigned char minor_code = 0;    // an extension's request
    bool operator==(const XError&) const = default;
};

// Once, from the thread that asks for the opener, before any sink exists.
// With it the handler of a lost connection, the window's too: one log line,
// then the process ends with exit code 1 at once, from whichever thread found
// the connection gone (the server ended, or XWayland did).
void install_error_handler();
// Whether the display could be marked as a sink's (a slot was free).
bool mark_sink_display(Display* d);
void unmark_sink_display(Display* d);

// The errors received on a marked display since the last call, oldest first.
// Only what Xlib has read so far: an XSync first makes it everything.
std::vector<XError> take_errors(Display* d);

// The requests that change the keyboard map or its locks, or type: an error in
// one of them means keys went wrong. Others fail harmlessly (a window closed
// while it was asked about, a map read while a keyboard was unplugged).
struct TypingRequests {
    int xkb = -1;    // the XKEYBOARD extension's major opcode
    int xtest = -1;  // XTEST's
};
TypingRequests typing_requests(Display* d);
// The first error among `errors` from a request of `typing`, if any.
const XError* first_typing_error(const std::vector<XError>& errors, const TypingRequests& typing);

// The error in the server's words, with the request it answered:
// "BadValue (integer parameter out of range for operation) in request 100.0".
std::string describe(Display* d, const XError& e);

}  // namespace x11
