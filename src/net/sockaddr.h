// IPv4 endpoints to and from the system's sockaddr_in, the same on both socket
// libraries. Included by the platform files after their own socket headers.
#pragma once

#include <cstring>

#include "net/net.h"

namespace net {

inline sockaddr_in to_sockaddr(const Ipv4Endpoint& e) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(e.port);
    std::memcpy(&sa.sin_addr.s_addr, e.address.data(), 4);
    return sa;
}

inline Ipv4Endpoint from_sockaddr(const sockaddr_in& sa) {
    Ipv4Endpoint e;
    std::memcpy(e.address.data(), &sa.sin_addr.s_addr, 4);
    e.port = ntohs(sa.sin_port);
    return e;
}

}  // namespace net
