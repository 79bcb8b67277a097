// The phone's side of a connection, for the tests and benchmarks that play it.
#pragma once

#include <string_view>

#include "net/net.h"

namespace net {

Result<Socket, OsError> connect_tcp(const Ipv4Endpoint& to);
Result<void, OsError> send_all(Socket& s, std::string_view bytes);
void shutdown_send(Socket& s);

}  // namespace net
