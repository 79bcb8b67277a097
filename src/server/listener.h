// The listener thread: waits for phones on the listen address and serves them
// one at a time.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

#include "base/shared.h"
#include "keyboard/input_sink.h"
#include "keyboard/keyboard_output.h"
#include "net/firewall.h"
#include "net/net.h"
#include "server/connection.h"

inline constexpr net::Ipv4Endpoint LISTEN_AT{{0, 0, 0, 0}, 38300};  // every interface
inline constexpr int LISTEN_BACKLOG = 128;
inline constexpr std::chrono::milliseconds ACCEPT_RETRY_DELAY{200};
// A phone that vanished (out of range, its app killed with the radio off)
// never closes its connection, and the next phone waits behind it: after 4 s of
// silence the system probes the phone each second and gives up after 5 probes
// go unanswered. A live phone answers however long it stays silent.
inline constexpr net::KeepAlive PHONE_KEEPALIVE{std::chrono::seconds(4), std::chrono::seconds(1),
                                                5};

// Where the server listens and how it types; the product uses the defaults,
// tests pass a loopback port and a recording sink.
struct ServerOptions {
    net::Ipv4Endpoint listen_at = LISTEN_AT;
    SinkOpener open_sink = system_sink_opener();
    // Called on the listener thread once its socket listens (tests wait on it).
    std::function<void(const net::Ipv4Endpoint&)> on_listening;
    // What typing needs while the server runs (the desktop's consent on GNOME
    // and KDE); asked for once the socket listens.
    SessionStarter start_session = system_session_starter();
    // Whether the system's firewall lets a phone reach the port; asked once
    // the socket listens, on a thread of its own, and again whenever the
    // watch says the firewall or the networks may have changed. A Stop ends
    // both.
    std::function<net::Inbound(std::uint16_t port, std::stop_token)> check_firewall =
        net::check_inbound;
    std::function<std::unique_ptr<net::FirewallWatch>()> watch_firewall = net::FirewallWatch::open;
};

// The listener thread's own handles: the cells it shares with the window, the
// thread of the Start before (joined before this one binds the port) and where
// to listen.
struct ServerContext {
    SharedStatus status;
    SharedFlag phone_connected;
    std::jthread previous;
    ServerOptions options;
};

// The body of one Start's thread: its stop token is the Stop. Writes the
// waiting status once the socket listens.
void run_listener(std::stop_token stop, ServerContext context);
