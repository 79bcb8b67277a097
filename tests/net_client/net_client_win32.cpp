/*
 * Winsock's form of sending a whole buffer and of ending the sending direction alone.
 */
#include <winsock2.h>

#include "net_client.h"

namespace net {

Result<void, OsError> send_all(Socket& s, std::string_view bytes) {
    while (!bytes.empty()) {
        // send takes an int length, so each call gets at most 0x10000000 bytes and the cast cannot
        // overflow.
        const int chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<int>(bytes.size());
        const int n = ::send(static_cast<SOCKET>(s.native()), bytes.data(), chunk, 0);
        if (n == SOCKET_ERROR) return fail(OsError{WSAGetLastError()});
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void shutdown_send(Socket& s) { ::shutdown(static_cast<SOCKET>(s.native()), SD_SEND); }

}  // namespace net
