// POSIX sockets behind the socket seam.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

#include "server/net.h"
#include "server/sockaddr.h"

namespace net {
namespace {

// The wrapper keeps the handle in its own native type, while POSIX calls take an int, so every
// call in here goes through this cast.
int fd(const Socket& s) { return static_cast<int>(s.native()); }

// Must directly follow the failed call, since anything run in between may overwrite errno. In a
// return statement the value is built before local sockets are destroyed, so their destructors
// cannot change the reported code.
Err<OsError> last_error() { return fail(OsError{errno}); }

Result<Socket, OsError> new_socket(int type) {
    // Close-on-exec is set in the same call that creates the socket; a separate fcntl would leave
    // a gap in which another thread's fork and exec could pass the socket on. Protocol 0 picks TCP
    // for a stream and UDP for a datagram socket.
    int h = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (h < 0) return last_error();
    return Socket(h);
}

}  // namespace

bool start_sockets() { return true; }

void Socket::close() {
    if (handle_ != INVALID) ::close(static_cast<int>(handle_));
    // Makes a second close do nothing. The system reuses descriptor numbers, so closing the old
    // number again could close a stranger's file.
    handle_ = INVALID;
}

Result<Socket, OsError> open_tcp_listener(const Ipv4Endpoint& at, int backlog) {
    auto s = new_socket(SOCK_STREAM);
    if (!s) return s;
    // Lets bind succeed while old connections on the port are still in TIME_WAIT; without it a
    // quick Stop and Start could fail.
    int one = 1;
    ::setsockopt(fd(s.value()), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = to_sockaddr(at);
    if (::bind(fd(s.value()), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        return last_error();
    if (::listen(fd(s.value()), backlog) != 0) return last_error();
    return s;
}

Result<Accepted, OsError> accept_connection(Socket& listener) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // Close-on-exec does not pass from the listener to the accepted socket, so it is asked for
    // again. A non-blocking listener with nobody waiting fails here with EAGAIN, which the caller
    // gets as an ordinary OsError.
    int h = ::accept4(fd(listener), reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    if (h < 0) return last_error();
    return Accepted{Socket(h), from_sockaddr(sa)};
}

Result<void, OsError> set_nonblocking(Socket& s, bool on) {
    // The flags are read first so that only O_NONBLOCK changes and the others survive F_SETFL.
    int flags = ::fcntl(fd(s), F_GETFL);
    if (flags < 0) return last_error();
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(fd(s), F_SETFL, flags) != 0) return last_error();
    return {};
}

Result<void, OsError> set_receive_timeout(Socket& s, std::chrono::milliseconds timeout) {
    timeval tv{};
    // Split because tv_usec must stay below one million: 1500 ms becomes 1 s and 500000 µs. A
    // timeout of zero means waiting without limit.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (::setsockopt(fd(s), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return last_error();
    return {};
}

Result<std::size_t, RecvError> receive(Socket& s, std::span<char> into) {
    for (;;) {
        ssize_t n = ::recv(fd(s), into.data(), into.size(), 0);
        // Zero is a success too: for a non-empty buffer it means the peer has finished sending.
        if (n >= 0) return static_cast<std::size_t>(n);
        int e = errno;
        // A signal interrupted the wait before data came; the retry starts the receive time-out
        // afresh.
        if (e == EINTR) continue;
        // With SO_RCVTIMEO a blocking socket reports an expired time-out as EAGAIN.
        RecvFailure kind =
            (e == EAGAIN || e == EWOULDBLOCK) ? RecvFailure::timed_out : RecvFailure::failed;
        return fail(RecvError{kind, OsError{e}});
    }
}

Result<Socket, OsError> open_udp(const Ipv4Endpoint& bind_at) {
    auto s = new_socket(SOCK_DGRAM);
    if (!s) return s;
    sockaddr_in local = to_sockaddr(bind_at);
    if (::bind(fd(s.value()), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return last_error();
    return s;
}

Result<void, OsError> connect_to(Socket& s, const Ipv4Endpoint& to) {
    sockaddr_in sa = to_sockaddr(to);
    // On a TCP socket this does the handshake; on a UDP socket it sends nothing and only fixes the
    // peer and the local address.
    if (::connect(fd(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return last_error();
    return {};
}

Result<Socket, OsError> connect_tcp(const Ipv4Endpoint& to) {
    auto s = new_socket(SOCK_STREAM);
    if (!s) return s;
    if (auto c = connect_to(s.value(), to); !c) return fail(c.error());
    return s;
}

Result<void, OsError> send_all(Socket& s, std::string_view bytes) {
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE, which by
        // default ends the process; with it the call fails with EPIPE.
        ssize_t n = ::send(fd(s), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        // send may take only part: if 4 of 10 bytes went, the loop goes on with the other 6. After
        // an error the caller does not learn how many bytes had left.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void shutdown_send(Socket& s) { ::shutdown(fd(s), SHUT_WR); }

Result<Ipv4Endpoint, OsError> local_endpoint(const Socket& s) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // After a bind to port 0 this is how the port chosen by the system becomes known.
    if (::getsockname(fd(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return last_error();
    return from_sockaddr(sa);
}

}  // namespace net
