// This computer's IPv4 address, as the phone app needs it.
#pragma once

#include <string>

inline constexpr const char* PROBE_BIND_ADDR = "0.0.0.0:0";
inline constexpr const char* PROBE_TARGET_ADDR = "8.8.8.8:80";
inline constexpr const char* ADDRESS_PLACEHOLDER = "?.?.?.?";

// The local address of the route toward `target` (a UDP connect sends nothing),
// or ADDRESS_PLACEHOLDER on any failure.
std::string discover_local_ip(const char* bind_at = PROBE_BIND_ADDR,
                              const char* target = PROBE_TARGET_ADDR);
