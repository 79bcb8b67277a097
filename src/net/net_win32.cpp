// Winsock under the socket seam: only the system calls.
#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers.
#include <mstcpip.h>

#include <mutex>

#include "net/net.h"
#include "net/net_os.h"
#include "net/sockaddr.h"

// TCP_KEEPCNT of newer SDKs.
constexpr int TCP_KEEPCNT_OPTION = 16;

#ifndef WSA_FLAG_NO_HANDLE_INHERIT
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80
#endif

namespace net {
namespace {

SOCKET sock(const Socket& s) { return static_cast<SOCKET>(s.native()); }

Err<OsError> last_error() { return fail(OsError{WSAGetLastError()}); }

}  // namespace

bool start_sockets() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        WSADATA data;
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

void Socket::close() {
    if (const Native h = release(); h != INVALID) closesocket(static_cast<SOCKET>(h));
}

namespace os {

// Overlapped like the system's own sockets, and never inherited by child processes.
Result<Socket, OsError> new_socket(Kind kind) {
    const bool stream = kind == Kind::stream;
    SOCKET h =
        WSASocketW(AF_INET, stream ? SOCK_STREAM : SOCK_DGRAM, stream ? IPPROTO_TCP : IPPROTO_UDP,
                   nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (h == INVALID_SOCKET) return last_error();
    return Socket(static_cast<Socket::Native>(h));
}

// No SO_REUSEADDR or SO_EXCLUSIVEADDRUSE: on Windows the first would let a second
// listener share the port.
void prepare_listener(Socket&) {}

Result<void, OsError> bind_to(Socket& s, const Ipv4Endpoint& at) {
    sockaddr_in sa = to_sockaddr(at);
    if (::bind(sock(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return last_error();
    return {};
}

Result<void, OsError> listen_on(Socket& s, int backlog) {
    if (::listen(sock(s), backlog) != 0) return last_error();
    return {};
}

Result<void, OsError> connect_within(Socket& s, const Ipv4Endpoint& to,
                                     std::chrono::milliseconds within) {
    u_long non_blocking = 1;
    if (ioctlsocket(sock(s), FIONBIO, &non_blocking) != 0) return last_error();
    sockaddr_in sa = to_sockaddr(to);
    if (::connect(sock(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return {};
    if (WSAGetLastError() != WSAEWOULDBLOCK) return last_error();
    // A refused connection shows in the exception set, a made one in the write set.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(sock(s), &writable);
    FD_SET(sock(s), &failed);
    timeval wait{static_cast<long>(within.count() / 1000),
                 static_cast<long>(within.count() % 1000 * 1000)};
    const int n = ::select(0, nullptr, &writable, &failed, &wait);
    if (n == SOCKET_ERROR) return last_error();
    if (n == 0) return fail(OsError{WSAETIMEDOUT});
    if (FD_ISSET(sock(s), &failed)) {
        int error = 0;
        int len = sizeof error;
        if (getsockopt(sock(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) != 0)
            return last_error();
        return fail(OsError{error != 0 ? error : WSAECONNREFUSED});
    }
    return {};
}

}  // namespace os

ErrorKind error_kind(OsError e) {
    switch (e.code) {
        case WSAEADDRINUSE:
            return ErrorKind::address_in_use;
        case WSAECONNREFUSED:
            return ErrorKind::connection_refused;
        case WSAETIMEDOUT:
            return ErrorKind::timed_out;
        default:
            return ErrorKind::other;
    }
}

Result<Accepted, OsError> accept_connection(Socket& listener) {
    sockaddr_in sa{};
    int len = sizeof sa;
    SOCKET h = ::accept(sock(listener), reinterpret_cast<sockaddr*>(&sa), &len);
    if (h == INVALID_SOCKET) return last_error();
    return Accepted{Socket(static_cast<Socket::Native>(h)), from_sockaddr(sa)};
}

// Shutting a socket down does not end a blocking accept or receive that another
// thread is in (and cancelling its I/O does not under Wine); closing it does,
// and makes every later call fail. Known race, accepted: the owner may have read
// the handle just before and enter its call just after the close; if the system
// has meanwhile given the same value to a new socket, that call goes to the new
// one. The window is a few instructions wide. While a listener runs, the
// receiver makes new sockets on that listener's own thread and, once a second
// or on a network change, the address follower's probe (a UDP socket closed
// at once): an accept that reached that one fails, and the Stop it came with
// ends the listener.
void interrupt(Socket& s) {
    if (const Socket::Native h = s.release(); h != Socket::INVALID)
        closesocket(static_cast<SOCKET>(h));
}

Result<void, OsError> set_keepalive(Socket& s, const KeepAlive& k) {
    tcp_keepalive values{};
    values.onoff = 1;
    values.keepalivetime = static_cast<ULONG>(k.idle.count() * 1000);
    values.keepaliveinterval = static_cast<ULONG>(k.interval.count() * 1000);
    DWORD returned = 0;
    if (WSAIoctl(sock(s), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned,
                 nullptr, nullptr) != 0)
        return last_error();
    // The probe count can be set since Windows 10 1703; before that it is 10,
    // which only makes a vanished peer take longer to find.
    const DWORD count = static_cast<DWORD>(k.count);
    (void)setsockopt(sock(s), IPPROTO_TCP, TCP_KEEPCNT_OPTION,
                     reinterpret_cast<const char*>(&count), sizeof count);
    return {};
}

Result<std::size_t, OsError> receive(Socket& s, std::span<char> into) {
    const int want = into.size() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(into.size());
    const int n = ::recv(sock(s), into.data(), want, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    return fail(OsError{WSAGetLastError()});
}

Result<void, OsError> connect_to(Socket& s, const Ipv4Endpoint& to) {
    sockaddr_in sa = to_sockaddr(to);
    if (::connect(sock(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return last_error();
    return {};
}

Result<Ipv4Endpoint, OsError> local_endpoint(const Socket& s) {
    sockaddr_in sa{};
    int len = sizeof sa;
    if (::getsockname(sock(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return last_error();
    return from_sockaddr(sa);
}

}  // namespace net
