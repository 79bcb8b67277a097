// The operating-system calls under the socket seam, one implementation file per
// platform (net_posix.cpp, net_win32.cpp). Only the seam and its tests use them.
#pragma once

#include "net/net.h"

namespace net::os {

enum class Kind { stream, datagram };

// A new IPv4 socket, never inherited by child processes.
Result<Socket, OsError> new_socket(Kind kind);
// What a listener needs before its bind on this platform.
void prepare_listener(Socket& s);
Result<void, OsError> bind_to(Socket& s, const Ipv4Endpoint& at);
Result<void, OsError> listen_on(Socket& s, int backlog);
// Connects a new stream socket, waiting at most `within` (the socket is left
// non-blocking).
Result<void, OsError> connect_within(Socket& s, const Ipv4Endpoint& to,
                                     std::chrono::milliseconds within);

}  // namespace net::os
