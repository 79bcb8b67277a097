// The socket seam: the receiver's logic talks to these functions only, and one
// implementation file per platform (POSIX sockets or Winsock) provides them.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace net {

// A raw operating-system error code: errno on POSIX, a WSA code on Windows.
struct OsError {
    int code = 0;
};

struct Ipv4Endpoint {
    std::array<std::uint8_t, 4> address{};
    std::uint16_t port = 0;
    bool operator==(const Ipv4Endpoint&) const = default;
};

std::string format_address(const Ipv4Endpoint& e);   // "a.b.c.d"
std::string format_endpoint(const Ipv4Endpoint& e);  // "a.b.c.d:port"

// Starts the socket library once per process (on POSIX: writes to a closed
// socket or pipe fail with EPIPE, they do not end the process). Returns false
// when it cannot be started.
bool start_sockets();

// Exactly one owner per socket; the destructor closes it on every path.
class Socket {
  public:
    using Native = std::intptr_t;
    static constexpr Native INVALID = -1;

    Socket() = default;
    explicit Socket(Native handle) : handle_(handle) {}
    Socket(Socket&& other) noexcept : handle_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            close();
            handle_.store(other.release());
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }

    Native native() const { return handle_.load(); }
    Native release() { return handle_.exchange(INVALID); }
    void close();

  private:
    // Atomic: `interrupt` may take it from another thread (Windows).
    std::atomic<Native> handle_{INVALID};
};

// A TCP listener, not inherited by child processes. On POSIX it sets
// SO_REUSEADDR (so a restart is not blocked by TIME_WAIT; Linux still refuses a
// second live listener); on Windows no reuse option is set.
Result<Socket, OsError> open_tcp_listener(const Ipv4Endpoint& at, int backlog);

struct Accepted {
    Socket stream;
    Ipv4Endpoint peer;
};
Result<Accepted, OsError> accept_connection(Socket& listener);

// Makes a blocking accept or receive on `s`, in another thread, return at once
// (a receive with 0 bytes or an error, an accept with an error) and every later
// one too. Meant for a stop callback, so that nothing has to poll a stop flag.
// POSIX shuts the socket down and leaves it to its owner to close; Windows
// closes it here (the owner's close then does nothing).
void interrupt(Socket& s);

// TCP keep-alive: after `idle` without traffic the system probes the peer
// every `interval`, and after `count` unanswered probes it ends the connection
// (a blocked receive then fails). A peer that vanished without a word (out of
// Wi-Fi range, its radio off) is found this way; a live one answers the probes
// however long it stays silent.
struct KeepAlive {
    std::chrono::seconds idle;
    std::chrono::seconds interval;
    int count;
};
Result<void, OsError> set_keepalive(Socket& s, const KeepAlive& k);

// Returns the number of bytes read; 0 means the peer closed its side. Blocks
// until something arrives or `interrupt` ends it (the read then fails).
Result<std::size_t, OsError> receive(Socket& s, std::span<char> into);

// A UDP socket bound to `bind_at`, not inherited by child processes.
Result<Socket, OsError> open_udp(const Ipv4Endpoint& bind_at);

// Connects a socket to `to` (for UDP: only fixes its peer, sending nothing).
Result<void, OsError> connect_to(Socket& s, const Ipv4Endpoint& to);

// A TCP connection to `to`, or the reason there is none; after `within`
// without an answer it fails with the platform's timed-out code. Never blocks
// longer: a listener whose queue is full drops the handshake unanswered.
Result<Socket, OsError> connect_within(const Ipv4Endpoint& to, std::chrono::milliseconds within);

// What a failed call's code means, for callers that must tell these apart; the
// codes themselves differ per platform.
enum class ErrorKind { address_in_use, connection_refused, timed_out, other };
ErrorKind error_kind(OsError e);

// The local address the system would use to reach `target`: a UDP socket bound
// to `bind_at` and connected to `target` (nothing is sent).
Result<Ipv4Endpoint, OsError> udp_local_endpoint_toward(const Ipv4Endpoint& bind_at,
                                                        const Ipv4Endpoint& target);

// The endpoint a bound socket listens on (to learn an ephemeral port).
Result<Ipv4Endpoint, OsError> local_endpoint(const Socket& s);

}  // namespace net
