// POSIX sockets under the socket seam: only the system calls.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>

#include "net/net.h"
#include "net/net_os.h"
#include "net/sockaddr.h"

namespace net {
namespace {

int fd(const Socket& s) { return static_cast<int>(s.native()); }

Err<OsError> last_error() { return fail(OsError{errno}); }

}  // namespace

// A write to a socket or pipe whose other end has gone fails with EPIPE
// instead of ending the process by SIGPIPE: the log's stream when its reader
// went away, the X connection when the server ended between Xlib's look at
// it and its write (Xlib then reports the lost connection).
bool start_sockets() { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }

void Socket::close() {
    if (const Native h = release(); h != INVALID) ::close(static_cast<int>(h));
}

namespace os {

Result<Socket, OsError> new_socket(Kind kind) {
    const int type = kind == Kind::stream ? SOCK_STREAM : SOCK_DGRAM;
    int h = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (h < 0) return last_error();
    return Socket(h);
}

// A restart is not blocked by TIME_WAIT; Linux still refuses a second live listener.
void prepare_listener(Socket& s) {
    int one = 1;
    ::setsockopt(fd(s), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

Result<void, OsError> bind_to(Socket& s, const Ipv4Endpoint& at) {
    sockaddr_in sa = to_sockaddr(at);
    if (::bind(fd(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return last_error();
    return {};
}

Result<void, OsError> listen_on(Socket& s, int backlog) {
    if (::listen(fd(s), backlog) != 0) return last_error();
    return {};
}

Result<void, OsError> connect_within(Socket& s, const Ipv4Endpoint& to,
                                     std::chrono::milliseconds within) {
    const int flags = ::fcntl(fd(s), F_GETFL);
    if (flags < 0 || ::fcntl(fd(s), F_SETFL, flags | O_NONBLOCK) != 0) return last_error();
    sockaddr_in sa = to_sockaddr(to);
    if (::connect(fd(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return {};
    if (errno != EINPROGRESS) return last_error();
    pollfd p{fd(s), POLLOUT, 0};
    int n;
    // A signal restarts the wait with all of its time: it only makes a rare wait longer.
    while ((n = ::poll(&p, 1, static_cast<int>(within.count()))) < 0 && errno == EINTR) {
    }
    if (n < 0) return last_error();
    if (n == 0) return fail(OsError{ETIMEDOUT});
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd(s), SOL_SOCKET, SO_ERROR, &error, &len) != 0) return last_error();
    if (error != 0) return fail(OsError{error});
    return {};
}

}  // namespace os

ErrorKind error_kind(OsError e) {
    switch (e.code) {
        case EADDRINUSE:
            return ErrorKind::address_in_use;
        case ECONNREFUSED:
            return ErrorKind::connection_refused;
        case ETIMEDOUT:
            return ErrorKind::timed_out;
        default:
            return ErrorKind::other;
    }
}

Result<Accepted, OsError> accept_connection(Socket& listener) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int h = ::accept4(fd(listener), reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    if (h < 0) return last_error();
    return Accepted{Socket(h), from_sockaddr(sa)};
}

// Linux wakes an accept blocked on a listening socket that is shut down, and a
// receive on a stream socket, which then reads the end of the stream.
void interrupt(Socket& s) { ::shutdown(fd(s), SHUT_RDWR); }

Result<void, OsError> set_keepalive(Socket& s, const KeepAlive& k) {
    const int on = 1, idle = static_cast<int>(k.idle.count()),
              interval = static_cast<int>(k.interval.count()), count = k.count;
    if (::setsockopt(fd(s), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        ::setsockopt(fd(s), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
        ::setsockopt(fd(s), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
        ::setsockopt(fd(s), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) != 0)
        return last_error();
    return {};
}

Result<std::size_t, OsError> receive(Socket& s, std::span<char> into) {
    for (;;) {
        ssize_t n = ::recv(fd(s), into.data(), into.size(), 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        int e = errno;
        if (e == EINTR) continue;  // a signal, not the peer: POSIX has no WSAEINTR to report
        return fail(OsError{e});
    }
}

Result<void, OsError> connect_to(Socket& s, const Ipv4Endpoint& to) {
    sockaddr_in sa = to_sockaddr(to);
    if (::connect(fd(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return last_error();
    return {};
}

Result<Ipv4Endpoint, OsError> local_endpoint(const Socket& s) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return last_error();
    return from_sockaddr(sa);
}

}  // namespace net
