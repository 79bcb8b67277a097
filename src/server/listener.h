// The listener thread: waits for phones on the listen address and serves them
// one at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "keyboard/input_sink.h"
#include "server/connection.h"
#include "server/net.h"
#include "shared.h"

inline constexpr const char* LISTEN_ADDR = "0.0.0.0:38300";
inline constexpr int LISTEN_BACKLOG = 128;
inline constexpr std::chrono::milliseconds ACCEPT_RETRY_DELAY{200};

// Set once when a listener thread has ended and let go of its port.
class ListenerExit {
  public:
    void mark() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return done_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
};

// Where the server listens and how it types; the product uses the defaults,
// tests pass a loopback port and a recording sink.
struct ServerOptions {
    net::Ipv4Endpoint listen_at = *net::parse_endpoint(LISTEN_ADDR);
    SinkOpener open_sink = system_sink_opener();
    // Called on the listener thread once its socket listens (tests wait on it).
    std::function<void(const net::Ipv4Endpoint&)> on_listening;
};

// The listener thread's own handles: the three cells it shares with the window,
// then what ties it to the Start that made it.
struct ServerContext {
    SharedText status;
    SharedFlag stop_requested;
    SharedFlag phone_connected;
    // Requested by the Stop that ends this listener alone; a later Start clears
    // only the shared cell, so an earlier listener that has not looked yet still stops.
    StopToken token;
    // The listener of the previous Start; this one binds only after it has ended.
    std::shared_ptr<ListenerExit> previous;
    std::shared_ptr<ListenerExit> exit;
    ServerOptions options;
};

void run_listener(ServerContext context);

// Listener threads that have not yet ended (for tests and diagnostics).
int live_listeners();
