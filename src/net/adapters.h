// The computer's network adapters with their IPv4 addresses, as the system
// lists them: what the address shown to the phone is chosen from. One file per
// platform lists them (adapters_linux.cpp, adapters_win32.cpp); what kind an
// adapter is follows from the system's facts by the pure functions below.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/net.h"

namespace net {

using Ipv4Address = std::array<std::uint8_t, 4>;

enum class AdapterKind {
    lan,             // Ethernet, Wi-Fi, anything a phone may share a network with
    loopback,        // this computer only
    tunnel,          // a VPN or point-to-point link (tun, WireGuard, PPP)
    virtual_switch,  // a container or virtual machine network on this computer
};

struct Adapter {
    std::string name;
    Ipv4Address address{};
    AdapterKind kind = AdapterKind::lan;
    bool up = false;             // administratively up and with a carrier
    bool default_route = false;  // the system's default route leaves through it
    bool operator==(const Adapter&) const = default;
};

// Every IPv4 address of every adapter, in the system's order.
Result<std::vector<Adapter>, OsError> list_adapters();

// What Linux says of a link (/sys/class/net/NAME).
struct LinuxLink {
    std::string_view name;
    unsigned arp_type = 1;                  // `type`: ARPHRD_*
    bool tun = false;                       // has `tun_flags`: a tun or tap device
    bool bridge = false;                    // has `bridge/`
    bool bridge_has_physical_port = false;  // one of `brif/` is a real device
};
AdapterKind classify(const LinuxLink& link);

// What GetAdaptersAddresses says of an adapter (names in UTF-8).
struct WindowsAdapter {
    unsigned long if_type = 6;  // IF_TYPE_*
    std::string_view friendly_name;
    std::string_view description;
    bool gateway = false;  // it lists a gateway
};
AdapterKind classify(const WindowsAdapter& adapter);

}  // namespace net
