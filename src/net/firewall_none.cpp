// Systems without a firewall a program can ask in one way: nothing to say.
#include "net/firewall.h"

namespace net {

Inbound check_inbound(std::uint16_t, std::stop_token) { return Inbound::unknown; }

std::unique_ptr<FirewallWatch> FirewallWatch::open() { return nullptr; }

}  // namespace net
