// Winsock behind the socket seam.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <mutex>

#include "server/net.h"
#include "server/sockaddr.h"

#ifndef WSA_FLAG_NO_HANDLE_INHERIT
// For SDK headers that do not define the flag, so that new_socket can ask for it at creation.
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80
#endif

namespace net {
namespace {

SOCKET sock(const Socket& s) { return static_cast<SOCKET>(s.native()); }

// Winsock keeps its error per thread and not in errno; read it before the next Winsock call
// replaces it.
Err<OsError> last_error() { return fail(OsError{WSAGetLastError()}); }

// Overlapped like the system's own sockets, and never inherited by child processes.
Result<Socket, OsError> new_socket(int type, int protocol) {
    SOCKET h = WSASocketW(AF_INET, type, protocol, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    // SOCKET is unsigned, so a "less than zero" test as on POSIX would never be true.
    if (h == INVALID_SOCKET) return last_error();
    return Socket(static_cast<Socket::Native>(h));
}

}  // namespace

bool start_sockets() {
    static std::once_flag once;
    static bool started = false;
    // Winsock calls fail until WSAStartup has succeeded. Callers arriving together wait here for
    // the first one to finish, and its result is kept: a failed start is not tried again, and
    // later calls return the same false.
    std::call_once(once, [] {
        WSADATA data;
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

void Socket::close() {
    // A Winsock handle has to go to closesocket, not to the C runtime's close. The reset below
    // makes a repeated close do nothing.
    if (handle_ != INVALID) closesocket(static_cast<SOCKET>(handle_));
    handle_ = INVALID;
}

// No SO_REUSEADDR or SO_EXCLUSIVEADDRUSE: on Windows the first would let a second
// listener share the port.
Result<Socket, OsError> open_tcp_listener(const Ipv4Endpoint& at, int backlog) {
    auto s = new_socket(SOCK_STREAM, IPPROTO_TCP);
    if (!s) return s;
    sockaddr_in sa = to_sockaddr(at);
    if (::bind(sock(s.value()), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        return last_error();
    if (::listen(sock(s.value()), backlog) != 0) return last_error();
    return s;
}

Result<Accepted, OsError> accept_connection(Socket& listener) {
    sockaddr_in sa{};
    int len = sizeof sa;
    // On Windows an accepted socket takes over the listener's non-blocking mode, which Linux does
    // not do. A caller that needs blocking reads after a non-blocking listener has to switch the
    // new socket with set_nonblocking.
    SOCKET h = ::accept(sock(listener), reinterpret_cast<sockaddr*>(&sa), &len);
    if (h == INVALID_SOCKET) return last_error();
    return Accepted{Socket(static_cast<Socket::Native>(h)), from_sockaddr(sa)};
}

Result<void, OsError> set_nonblocking(Socket& s, bool on) {
    // FIONBIO takes the wanted mode itself, so no old flags have to be read and merged.
    u_long mode = on ? 1 : 0;
    if (ioctlsocket(sock(s), FIONBIO, &mode) != 0) return last_error();
    return {};
}

Result<void, OsError> set_receive_timeout(Socket& s, std::chrono::milliseconds timeout) {
    // Windows expects the time-out as a DWORD of milliseconds, not as a timeval: 1500 ms is passed
    // as 1500. Zero means waiting without limit.
    const DWORD ms = static_cast<DWORD>(timeout.count());
    if (setsockopt(sock(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
                   sizeof ms) != 0)
        return last_error();
    return {};
}

Result<std::size_t, RecvError> receive(Socket& s, std::span<char> into) {
    // recv takes its length as an int. A larger buffer is capped at 2147483647, because a plain
    // cast could turn negative; the caller sees only a shorter read, which it must expect anyway.
    const int want = into.size() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(into.size());
    const int n = ::recv(sock(s), into.data(), want, 0);
    // Zero bytes into a non-empty buffer means the peer closed its sending side, and is not an
    // error.
    if (n >= 0) return static_cast<std::size_t>(n);
    const int e = WSAGetLastError();
    // Only 10060 and 10035 mean "nothing yet"; every other error ends the read.
    RecvFailure kind =
        e == WSAETIMEDOUT || e == WSAEWOULDBLOCK ? RecvFailure::timed_out : RecvFailure::failed;
    return fail(RecvError{kind, OsError{e}});
}

Result<Socket, OsError> open_udp(const Ipv4Endpoint& bind_at) {
    auto s = new_socket(SOCK_DGRAM, IPPROTO_UDP);
    if (!s) return s;
    sockaddr_in local = to_sockaddr(bind_at);
    if (::bind(sock(s.value()), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return last_error();
    return s;
}

Result<void, OsError> connect_to(Socket& s, const Ipv4Endpoint& to) {
    sockaddr_in sa = to_sockaddr(to);
    // On a non-blocking TCP socket the handshake is usually still running when this returns, and
    // WSAEWOULDBLOCK then comes back as a failure.
    if (::connect(sock(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return last_error();
    return {};
}

Result<Socket, OsError> connect_tcp(const Ipv4Endpoint& to) {
    auto s = new_socket(SOCK_STREAM, IPPROTO_TCP);
    if (!s) return s;
    // The two results carry different value types, so the error is taken out and wrapped again.
    if (auto c = connect_to(s.value(), to); !c) return fail(c.error());
    return s;
}

Result<void, OsError> send_all(Socket& s, std::string_view bytes) {
    while (!bytes.empty()) {
        // Caps one call at 256 MiB, so that the length fits an int. If each call takes its whole
        // chunk, 600 MiB goes out as 256, 256 and 88.
        const int chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<int>(bytes.size());
        // No counterpart of MSG_NOSIGNAL is needed: Windows raises no signal for a closed
        // connection and the call just returns SOCKET_ERROR.
        const int n = ::send(sock(s), bytes.data(), chunk, 0);
        if (n == SOCKET_ERROR) return last_error();
        // Advances by what was really taken, which may be less than the chunk.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Closes the sending direction only: the peer reads to the end of the data, and this side can
// still receive.
void shutdown_send(Socket& s) { ::shutdown(sock(s), SD_SEND); }

Result<Ipv4Endpoint, OsError> local_endpoint(const Socket& s) {
    sockaddr_in sa{};
    int len = sizeof sa;
    // Winsock fails here with WSAEINVAL if the socket was neither bound nor connected.
    if (::getsockname(sock(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return last_error();
    return from_sockaddr(sa);
}

}  // namespace net
