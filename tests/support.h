// Helpers for tests that play the phone over loopback TCP.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "net/net.h"
#include "net_client.h"

namespace testing_support {

using namespace std::chrono_literals;

inline net::Ipv4Endpoint loopback(std::uint16_t port) {
    return net::Ipv4Endpoint{{127, 0, 0, 1}, port};
}

// A loopback port that was free a moment ago.
inline std::uint16_t free_loopback_port() {
    auto s = net::open_tcp_listener(loopback(0), 1);
    EXPECT_TRUE(s.ok());
    if (!s) return 0;
    return net::local_endpoint(s.value()).value().port;
}

// Whether a listener could be opened on the port right now.
inline bool port_free(std::uint16_t port) { return net::open_tcp_listener(loopback(port), 1).ok(); }

// Polls `done` until it holds or `timeout` passes. Generous bounds only: these
// waits must never depend on the machine's speed.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

inline net::Socket connect_phone(std::uint16_t port) {
    auto s = net::connect_tcp(loopback(port));
    EXPECT_TRUE(s.ok()) << "connect failed: " << (s ? 0 : s.error().code);
    return s ? std::move(s).value() : net::Socket();
}

inline void send_text(net::Socket& s, std::string_view bytes) {
    ASSERT_TRUE(net::send_all(s, bytes).ok());
}

// True once the peer has closed the connection (reads end of stream or fail);
// false when nothing came within `timeout` (the read is then interrupted).
inline bool closed_by_peer(net::Socket& s, std::chrono::milliseconds timeout = 5000ms) {
    std::mutex m;
    std::condition_variable cv;
    bool read = false, gave_up = false;
    std::thread guard([&] {
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, timeout, [&] { return read; })) {
            gave_up = true;
            net::interrupt(s);
        }
    });
    char c;
    const auto r = net::receive(s, {&c, 1});
    {
        std::lock_guard lock(m);
        read = true;
    }
    cv.notify_all();
    guard.join();
    return !gave_up && (!r || r.value() == 0);
}

}  // namespace testing_support
