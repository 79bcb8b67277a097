// What kind an adapter is, from the facts each system gives: pure, so that a
// table test reaches every rule on any platform.
#include <algorithm>
#include <cctype>

#include "net/adapters.h"

namespace net {

namespace {

bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [s](std::string_view p) { return s.starts_with(p); });
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool contains_any(std::string_view s, std::initializer_list<std::string_view> parts) {
    const std::string l = lower(s);
    return std::any_of(parts.begin(), parts.end(),
                       [&l](std::string_view p) { return l.find(p) != std::string::npos; });
}

// ARPHRD_* of <linux/if_arp.h>.
constexpr unsigned ARPHRD_LOOPBACK = 772, ARPHRD_NONE = 65534, ARPHRD_PPP = 512,
                   ARPHRD_TUNNEL = 768, ARPHRD_TUNNEL6 = 769, ARPHRD_SIT = 776, ARPHRD_IPGRE = 778;

// IF_TYPE_* of <ipifcons.h>.
constexpr unsigned long IF_TYPE_OTHER = 1, IF_TYPE_PPP = 23, IF_TYPE_SOFTWARE_LOOPBACK = 24,
                        IF_TYPE_PROP_VIRTUAL = 53, IF_TYPE_TUNNEL = 131;

// The names container and virtual machine tools give their networks.
bool switch_name(std::string_view name) {
    return starts_with_any(
        name, {"docker", "br-", "virbr", "vboxnet", "vmnet", "lxcbr", "lxdbr", "cni", "podman"});
}

}  // namespace

AdapterKind classify(const LinuxLink& link) {
    switch (link.arp_type) {
        case ARPHRD_LOOPBACK:
            return AdapterKind::loopback;
        case ARPHRD_NONE:  // tun, WireGuard
        case ARPHRD_PPP:
        case ARPHRD_TUNNEL:
        case ARPHRD_TUNNEL6:
        case ARPHRD_SIT:
        case ARPHRD_IPGRE:
            return AdapterKind::tunnel;
        default:
            break;
    }
    if (link.tun) return AdapterKind::tunnel;  // a tap device: Ethernet frames, but a VPN's
    if (starts_with_any(link.name, {"docker", "br-", "virbr", "vboxnet", "vmnet", "lxcbr", "lxdbr",
                                    "cni", "podman"}))
        return AdapterKind::virtual_switch;
    // A bridge that holds a real network card is the computer's own LAN
    // (bridged for virtual machines); one that holds none is a network of
    // containers or virtual machines only.
    if (link.bridge && !link.bridge_has_physical_port) return AdapterKind::virtual_switch;
    return AdapterKind::lan;
}

AdapterKind classify(const WindowsAdapter& a) {
    switch (a.if_type) {
        case IF_TYPE_SOFTWARE_LOOPBACK:
            return AdapterKind::loopback;
        case IF_TYPE_PPP:
        case IF_TYPE_TUNNEL:
        case IF_TYPE_PROP_VIRTUAL:  // WireGuard, Wintun
        case IF_TYPE_OTHER:         // no network card is; Wine gives it to a tun device
            return AdapterKind::tunnel;
        default:
            break;
    }
    // VPN adapters that present themselves as Ethernet.
    if (contains_any(a.description, {"tap-windows", "wintun", "wireguard", "openvpn"}))
        return AdapterKind::tunnel;
    // Hyper-V's switches carry the real LAN when external: the computer's own
    // network card is bound to the switch, and its address, with the LAN's
    // gateway, sits on "vEthernet (…)". The internal and default switches and
    // WSL's get none.
    const bool hyper_v = lower(a.friendly_name).starts_with("vethernet") ||
                         contains_any(a.description, {"hyper-v virtual"});
    if (hyper_v && a.gateway) return AdapterKind::lan;
    // Hyper-V's and WSL's other switches ("vEthernet (WSL)"), VirtualBox's and
    // VMware's host-only networks. Wine names adapters as Linux does.
    if (hyper_v || switch_name(a.friendly_name) ||
        contains_any(a.description, {"virtualbox host-only", "vmware virtual"}))
        return AdapterKind::virtual_switch;
    return AdapterKind::lan;
}

}  // namespace net
