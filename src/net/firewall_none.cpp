// Systems without a firewall a program can ask in one way: nothing to say.
#include "net/firewall.h"

namespace net {

Inbound check_inbound(std::uint16_t) { return Inbound::unknown; }

}  // namespace net
