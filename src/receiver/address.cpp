#include "receiver/address.h"

#include "net/net.h"

std::string discover_local_ip(const char* bind_at, const char* target) {
    auto local = net::parse_endpoint(bind_at);
    auto peer = net::parse_endpoint(target);
    if (!local || !peer) return ADDRESS_PLACEHOLDER;
    auto found = net::udp_local_endpoint_toward(*local, *peer);
    if (!found) return ADDRESS_PLACEHOLDER;
    return net::format_address(found.value());
}
