// This computer's IPv4 address, as the phone app needs it.
#pragma once

#include <string>

#include "net/net.h"

inline constexpr net::Ipv4Endpoint PROBE_BIND_AT{{0, 0, 0, 0}, 0};
inline constexpr net::Ipv4Endpoint PROBE_TARGET{{8, 8, 8, 8}, 80};
inline constexpr const char* ADDRESS_PLACEHOLDER = "?.?.?.?";

// The local address of the route toward `target` (a UDP connect sends nothing),
// or ADDRESS_PLACEHOLDER on any failure.
std::string discover_local_ip(net::Ipv4Endpoint bind_at = PROBE_BIND_AT,
                              net::Ipv4Endpoint target = PROBE_TARGET);
