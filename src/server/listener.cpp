#include "server/listener.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/log.h"
#include "base/os_error.h"
#include "net/firewall.h"

namespace {

// Sleeps for `delay`, or less if a Stop comes first.
void pause_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds delay) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, stop, delay, [] { return false; });
}

}  // namespace

namespace {

// The firewall's word, worked out again on each change the watch sees, until
// a Stop.
void watch_firewall(std::stop_token stop, std::uint16_t port, const ServerOptions& options,
                    const SharedStatus& status, std::atomic<bool>& phone_came) {
    // Watched from before the first look, so that no change falls between.
    const std::unique_ptr<net::FirewallWatch> watch =
        options.watch_firewall ? options.watch_firewall() : nullptr;
    net::Inbound said = net::Inbound::unknown;
    for (;;) {
        const net::Inbound verdict = options.check_firewall(port, stop);
        if (stop.stop_requested()) return;
        const bool closed = verdict != net::Inbound::open && verdict != net::Inbound::unknown;
        if (verdict != said && (closed || said != net::Inbound::unknown))
            logline::write(closed ? std::string("the firewall will stop phones: ") +
                                        net::inbound_name(verdict)
                                  : "the firewall lets phones in");
        said = verdict;
        (void)status.replace_if(
            [&](const Status& now) {
                return (now.kind == Status::Kind::waiting ||
                        now.kind == Status::Kind::firewall_closed) &&
                       !stop.stop_requested() && !phone_came.load();
            },
            closed ? Status::firewall_closed(verdict) : Status::waiting());
        if (!watch || !watch->changed(stop)) return;
        // What a phone proved held for the firewall and networks before.
        phone_came = false;
    }
}

}  // namespace

void run_listener(std::stop_token stop, ServerContext ctx) {
    // After a quick Stop and Start the earlier thread may still hold the port
    // (finishing a key batch); it is joined here, off the window thread.
    if (ctx.previous.joinable()) ctx.previous.join();
    if (stop.stop_requested()) return;

    // Ended after the listening socket is closed (it is made before it): a
    // Stop is not held up by the firewall's rules.
    std::atomic<bool> phone_came{false};
    std::jthread firewall_check;
    auto opened = net::open_tcp_listener(ctx.options.listen_at, LISTEN_BACKLOG);
    if (!opened) {
        const std::string why = os_error_text(opened.error().code);
        logline::write("start failed: " + why);
        write_status(ctx.status, stop, Status::start_failed(why));
        return;
    }
    net::Socket listener = std::move(opened).value();
    // A Stop ends a blocking accept at once; nothing polls.
    std::stop_callback wake(stop, [&listener] { net::interrupt(listener); });
    // Held until Stop. Without it codes still go to X11 windows, and those for
    // native Wayland windows say they were not typed; the status says why.
    KeyboardSession session;
    // GNOME's consent dialog may stay open for a while: the status says what
    // the desktop is waiting for.
    const auto begun = ctx.options.start_session(stop, [&] {
        logline::write("asking the desktop for permission to type");
        write_status(ctx.status, stop, Status::asking_desktop());
    });
    if (begun) {
        session = begun.value();
        write_status(ctx.status, stop, Status::waiting());
    } else {
        logline::write(std::string("desktop session failed: ") + kind_name(begun.error().kind) +
                       ": " + begun.error().message);
        write_status(ctx.status, stop, Status::keyboard_failed(begun.error()));
    }
    const auto at = net::local_endpoint(listener);
    if (at) logline::write("listening on " + net::format_endpoint(at.value()));
    if (ctx.options.on_listening && at) ctx.options.on_listening(at.value());
    // A phone the firewall stops never arrives, and nothing else would say
    // why. Listing the rules takes a while, so it runs beside the accept; its
    // word stands only while the status reads "waiting" and no phone came
    // since the firewall or the networks last changed (a phone that got in
    // proves it wrong, or at least beside the point).
    if (ctx.options.check_firewall && at && begun)
        firewall_check = std::jthread(
            [&ctx, status = ctx.status, port = at.value().port, &phone_came](std::stop_token own) {
                watch_firewall(own, port, ctx.options, status, phone_came);
            });
    // Its own Stop comes with the Start's.
    std::stop_callback end_check(stop, [&firewall_check] { firewall_check.request_stop(); });

    while (!stop.stop_requested()) {
        auto accepted = net::accept_connection(listener);
        if (!accepted) {
            // Out of descriptors, or a phone gone before its accept: again shortly.
            pause_unless_stopped(stop, ACCEPT_RETRY_DELAY);
            continue;
        }
        // Without it a vanished phone would be waited on until Stop; the
        // connection still serves where the system refuses the option.
        (void)net::set_keepalive(accepted.value().stream, PHONE_KEEPALIVE);
        phone_came = true;
        ctx.phone_connected.write(true);
        const std::string phone = net::format_endpoint(accepted.value().peer);
        logline::write("phone connected: " + phone);
        // A Stop between the accept and this write keeps its own text.
        write_status(ctx.status, stop, Status::phone(phone));
        const Served served = handle_connection(std::move(accepted.value().stream), ctx.status,
                                                stop, ctx.options.open_sink);
        ctx.phone_connected.write(false);
        logline::write("phone gone: " + phone);
        // After a keyboard that could not be opened the status keeps saying why,
        // or nobody would ever see it.
        if (served == Served::to_the_end) write_status(ctx.status, stop, Status::waiting());
    }
}
