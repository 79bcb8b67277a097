/*
 * Opens a stream socket and connects it, handing back the error of whichever step fails.
 */
#include "net_client.h"

#include "net/net_os.h"

namespace net {

Result<Socket, OsError> connect_tcp(const Ipv4Endpoint& to) {
    auto s = os::new_socket(os::Kind::stream);
    if (!s) return s;
    if (auto c = connect_to(s.value(), to); !c) return fail(c.error());
    return s;
}

}  // namespace net
