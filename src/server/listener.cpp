#include "server/listener.h"

#include <atomic>
#include <thread>

#include "server/os_error.h"
#include "texts.h"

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
    const StopSignal stop{ctx.stop_requested, ctx.token};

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
        write_status(ctx.status, ctx.token,
                     STATUS_START_FAILED_PREFIX + os_error_text(opened.error().code));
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
        // A Stop between the accept and this write keeps its own text.
        write_status(ctx.status, ctx.token,
                     STATUS_PHONE_PREFIX + net::format_endpoint(accepted.value().peer));
        const Served served = handle_connection(std::move(accepted.value().stream), ctx.status,
                                                stop, ctx.options.open_sink);
        ctx.phone_connected.write(false);
        // After a keyboard that could not be opened the status keeps saying why,
        // or nobody would ever see it.
        if (served == Served::to_the_end) write_status(ctx.status, ctx.token, STATUS_WAITING);
    }
}
