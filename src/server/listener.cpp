#include "server/listener.h"

#include <atomic>
#include <thread>

#include "server/os_error.h"

namespace {
std::atomic<int> g_live_listeners{0};

// Ends the thread's bookkeeping on every path out of run_listener.
struct LiveGuard {
    explicit LiveGuard(std::shared_ptr<ListenerExit> e) : exit(std::move(e)) {
        g_live_listeners.fetch_add(1);
    }
    ~LiveGuard() {
        g_live_listeners.fetch_sub(1);
        if (exit) exit->mark();
    }
    std::shared_ptr<ListenerExit> exit;
};
}  // namespace

int live_listeners() { return g_live_listeners.load(); }

void run_listener(ServerContext ctx) {
    LiveGuard guard(ctx.exit);
    const StopSignal stop{ctx.stop_requested, ctx.start_stop};

    // After a quick Stop and Start the earlier listener may still hold the port
    // (until its phone's next receive time-out); wait for it here, off the window
    // thread. Waiting even when stopped keeps the chain ordered: a listener marks
    // its exit only after every earlier one has let go of the port.
    if (ctx.previous) {
        ctx.previous->wait();
        ctx.previous.reset();
    }
    if (stop.requested()) return;

    auto opened = net::open_tcp_listener(ctx.options.listen_at, LISTEN_BACKLOG);
    if (!opened) {
        std::string text = STATUS_START_FAILED_PREFIX + os_error_text(opened.error().code);
        ctx.status.write(std::move(text));
        return;
    }
    net::Socket listener = std::move(opened).value();
    // Without it accept blocks and a stop is seen only after the next phone.
    (void)net::set_nonblocking(listener, true);
    if (ctx.options.on_listening) {
        if (auto at = net::local_endpoint(listener)) ctx.options.on_listening(at.value());
    }

    for (;;) {
        if (stop.requested()) return;
        auto accepted = net::accept_connection(listener);
        if (!accepted) {
            std::this_thread::sleep_for(ACCEPT_RETRY_DELAY);
            continue;
        }
        ctx.phone_connected.write(true);
        std::string text = STATUS_PHONE_PREFIX + net::format_endpoint(accepted.value().peer);
        ctx.status.write(std::move(text));
        const bool served = handle_connection(std::move(accepted.value().stream), ctx.status, stop,
                                              ctx.options.open_sink);
        ctx.phone_connected.write(false);
        // After a Stop the status keeps the Stop's own text; after a keyboard that
        // could not be opened it keeps saying why, or nobody would ever see it.
        if (served && !stop.requested()) ctx.status.write(STATUS_WAITING);
    }
}
