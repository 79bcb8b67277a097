/*
 * Picks the IPv4 address to display by weighing a route probe against the adapter list.
 * discover_local_address gathers both and hands them to choose_address, which works only on its
 * arguments. A failed probe or listing becomes an empty input rather than an error, so the caller
 * gets a result either way, at worst the placeholder.
 */
#include "receiver/address.h"

#include <algorithm>
#include <tuple>

namespace {

using net::AdapterKind;
using net::Ipv4Address;

bool never_shown(const Ipv4Address& a) {
    return a[0] == 127 || (a[0] == 169 && a[1] == 254) || a == Ipv4Address{0, 0, 0, 0};
}

// The mask keeps the second byte's high four bits, so 172.16 to 172.31 match: 31 & 0xF0 is 16, but
// 32 & 0xF0 is 32.
bool private_range(const Ipv4Address& a) {
    return a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168);
}

bool virtual_kind(AdapterKind k) {
    return k == AdapterKind::tunnel || k == AdapterKind::virtual_switch;
}

}  // namespace

ChosenAddress choose_address(std::optional<Ipv4Address> probe,
                             std::span<const net::Adapter> adapters) {
    if (probe && !never_shown(*probe)) {
        const auto listed =
            std::find_if(adapters.begin(), adapters.end(),
                         [&](const net::Adapter& a) { return a.address == *probe; });
        if (listed == adapters.end()) {
            // The system routes through an address it does not list: trust the route.
            return {net::format_address({*probe, 0}), ChosenAddress::From::probe, {}};
        }
        // Any other kind falls through to the ranking, where the probed adapter competes like the
        // rest.
        if (listed->kind == AdapterKind::lan)
            return {net::format_address({*probe, 0}), ChosenAddress::From::probe, listed->name};
    }
    const net::Adapter* best = nullptr;
    // Tuples compare left to right and false sorts before true, so preferred traits are negated. A
    // down adapter loses to an up one even if it holds the default route.
    auto rank = [](const net::Adapter& a) {
        // Smaller is better.
        return std::make_tuple(!a.up, virtual_kind(a.kind), !private_range(a.address),
                               !a.default_route);
    };
    for (const net::Adapter& a : adapters) {
        if (a.kind == AdapterKind::loopback || never_shown(a.address)) continue;
        if (!best || rank(a) < rank(*best)) best = &a;  // ties keep the system's order
    }
    if (!best) return {ADDRESS_PLACEHOLDER, ChosenAddress::From::none, {}};
    return {net::format_address({best->address, 0}), ChosenAddress::From::adapter, best->name};
}

std::optional<Ipv4Address> probe_local_address(net::Ipv4Endpoint bind_at,
                                               net::Ipv4Endpoint target) {
    auto found = net::udp_local_endpoint_toward(bind_at, target);
    if (!found) return std::nullopt;
    return found.value().address;
}

ChosenAddress discover_local_address() {
    const auto probe = probe_local_address();
    auto adapters = net::list_adapters();
    if (!adapters) return choose_address(probe, {});
    return choose_address(probe, adapters.value());
}
