#include "receiver/address.h"

#include "net/net.h"

std::string discover_local_ip(net::Ipv4Endpoint bind_at, net::Ipv4Endpoint target) {
    auto found = net::udp_local_endpoint_toward(bind_at, target);
    if (!found) return ADDRESS_PLACEHOLDER;
    return net::format_address(found.value());
}
