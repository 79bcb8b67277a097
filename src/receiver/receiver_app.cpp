// Start and Stop, as the window's button calls them.
#include "receiver/receiver_app.h"

#include <condition_variable>
#include <mutex>

#include "base/log.h"

namespace {

const char* how_found(ChosenAddress::From from) {
    switch (from) {
        case ChosenAddress::From::probe:
            return "the route to the internet";
        case ChosenAddress::From::adapter:
            return "the best adapter";
        case ChosenAddress::From::none:
            break;
    }
    return "no network";
}

std::string described(const ChosenAddress& a) {
    return a.text + " (" + how_found(a.from) +
           (a.adapter.empty() ? std::string() : ", " + a.adapter) + ")";
}

}  // namespace

ReceiverApp::ReceiverApp(AddressFinder find_address, ServerOptions options,
                         AddressWatchOpener watch_addresses)
    : find_address_(std::move(find_address)), options_(std::move(options)) {
    // The first one before the window opens, so that it never shows none.
    shown_ = find_address_();
    logline::write("address " + described(shown_));
    local_ip = shown_.text;
    found_.write(shown_);
    address_follower_ = std::jthread(
        [this, watch = std::move(watch_addresses)](std::stop_token stop) { follow(stop, watch); });
}

void ReceiverApp::follow(std::stop_token stop, AddressWatchOpener watch_addresses) {
    std::unique_ptr<net::AddressWatch> watch = watch_addresses ? watch_addresses() : nullptr;
    ChosenAddress last = found_.read();
    std::mutex m;
    std::condition_variable_any woken;
    while (!stop.stop_requested()) {
        if (watch) {
            const auto news = watch->wait(ADDRESS_RECHECK, stop);
            if (news == net::AddressWatch::News::stopped) break;
            if (news == net::AddressWatch::News::failed) watch.reset();  // the timer alone
        } else {
            // Nothing notifies it: only a Stop ends the wait early.
            std::unique_lock lock(m);
            (void)woken.wait_for(lock, stop, ADDRESS_RECHECK, [] { return false; });
            if (stop.stop_requested()) break;
        }
        ChosenAddress now = find_address_();
        if (now == last) continue;
        logline::write("address now " + described(now));
        last = now;
        found_.write(std::move(now));
    }
}

bool ReceiverApp::follow_address() {
    ChosenAddress a = found_.read();
    if (a == shown_) return false;
    local_ip = a.text;
    shown_ = std::move(a);
    return true;
}

ReceiverApp::~ReceiverApp() { stop_server(); }

void ReceiverApp::start_server() {
    server_running = true;
    logline::write("start");
    // What the phone is to be given, as the window shows it now.
    (void)follow_address();
    logline::write("address " + described(shown_));
    // The thread writes the waiting text once its socket listens.
    ServerContext ctx{status, phone_connected, std::move(listener_), options_};
    listener_ = std::jthread(run_listener, std::move(ctx));
}

void ReceiverApp::stop_server() {
    // The stop first: a listener that writes after this sees it under the
    // status lock and leaves the Stop's text alone.
    if (server_running) logline::write("stop");
    listener_.request_stop();
    server_running = false;
    status.write(Status{});
}
