/*
 * Sends a whole buffer or reports the errno that stopped it, and can end the sending direction
 * alone.
 */
#include <errno.h>
#include <sys/socket.h>

#include "net_client.h"

namespace net {

Result<void, OsError> send_all(Socket& s, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a closed peer an EPIPE error here, not a SIGPIPE that would end the
        // test process.
        ssize_t n = ::send(static_cast<int>(s.native()), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(OsError{errno});
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void shutdown_send(Socket& s) { ::shutdown(static_cast<int>(s.native()), SHUT_WR); }

}  // namespace net
