// What the socket seam does the same on every platform: endpoint texts and
// the sequences of calls; the calls themselves are in net_posix/net_win32.
#include "net/net.h"

#include "net/net_os.h"

namespace net {

std::string format_address(const Ipv4Endpoint& e) {
    return std::to_string(e.address[0]) + '.' + std::to_string(e.address[1]) + '.' +
           std::to_string(e.address[2]) + '.' + std::to_string(e.address[3]);
}

std::string format_endpoint(const Ipv4Endpoint& e) {
    return format_address(e) + ':' + std::to_string(e.port);
}

Result<Socket, OsError> open_tcp_listener(const Ipv4Endpoint& at, int backlog) {
    auto s = os::new_socket(os::Kind::stream);
    if (!s) return s;
    // Must precede the bind: on POSIX it sets SO_REUSEADDR, which bind consults.
    os::prepare_listener(s.value());
    // The error code is copied into the result before `s` is destroyed, so closing the socket
    // cannot overwrite it.
    if (auto r = os::bind_to(s.value(), at); !r) return fail(r.error());
    if (auto r = os::listen_on(s.value(), backlog); !r) return fail(r.error());
    return s;
}

Result<Socket, OsError> connect_within(const Ipv4Endpoint& to, std::chrono::milliseconds within) {
    auto s = os::new_socket(os::Kind::stream);
    if (!s) return s;
    // The socket stays non-blocking on success, so a later `receive` with no data waiting fails
    // instead of blocking.
    if (auto r = os::connect_within(s.value(), to, within); !r) return fail(r.error());
    return s;
}

Result<Socket, OsError> open_udp(const Ipv4Endpoint& bind_at) {
    auto s = os::new_socket(os::Kind::datagram);
    if (!s) return s;
    // Port 0 lets the system pick a free port.
    if (auto r = os::bind_to(s.value(), bind_at); !r) return fail(r.error());
    return s;
}

Result<Ipv4Endpoint, OsError> udp_local_endpoint_toward(const Ipv4Endpoint& bind_at,
                                                        const Ipv4Endpoint& target) {
    auto s = open_udp(bind_at);
    if (!s) return fail(s.error());
    if (auto c = connect_to(s.value(), target); !c) return fail(c.error());
    // Read while `s` is open; its port is released on return, so only the address stays
    // meaningful.
    return local_endpoint(s.value());
}

}  // namespace net
