// This computer's IPv4 address, as the phone app needs it.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "net/adapters.h"
#include "net/net.h"

inline constexpr net::Ipv4Endpoint PROBE_BIND_AT{{0, 0, 0, 0}, 0};
inline constexpr net::Ipv4Endpoint PROBE_TARGET{{8, 8, 8, 8}, 80};
inline constexpr const char* ADDRESS_PLACEHOLDER = "?.?.?.?";

struct ChosenAddress {
    enum class From {
        probe,    // the route toward the public address leaves through a LAN adapter
        adapter,  // the probe failed or named a tunnel or virtual switch: the best adapter
        none,     // nothing a phone could reach
    };
    std::string text;  // dotted decimal, or ADDRESS_PLACEHOLDER
    From from = From::none;
    std::string adapter;  // the adapter's name, where known
    bool operator==(const ChosenAddress&) const = default;
};

// The address to show, from the probe's answer (the local address of the
// default route, if any) and the adapters the system lists. The probe comes
// first when it names a LAN adapter (or one the list lacks); otherwise the
// adapters are ranked: up with a carrier before down; LAN before tunnels and
// virtual switches; private ranges before others; the default route's adapter
// before the rest; then the system's order. Loopback and link-local addresses
// never count.
ChosenAddress choose_address(std::optional<net::Ipv4Address> probe,
                             std::span<const net::Adapter> adapters);

// The local address of the route toward `target` (a UDP connect sends nothing).
std::optional<net::Ipv4Address> probe_local_address(net::Ipv4Endpoint bind_at = PROBE_BIND_AT,
                                                    net::Ipv4Endpoint target = PROBE_TARGET);

// The probe and this computer's adapters, ranked.
ChosenAddress discover_local_address();
