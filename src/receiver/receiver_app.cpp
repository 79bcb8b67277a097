// Start and Stop, as the window's button calls them.
#include "receiver/receiver_app.h"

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

ReceiverApp::ReceiverApp(AddressFinder find_address, ServerOptions options)
    : find_address_(std::move(find_address)), options_(std::move(options)) {
    find_local_ip();
}

void ReceiverApp::find_local_ip() {
    const ChosenAddress a = find_address_();
    logline::write("address " + described(a));
    local_ip = a.text;
    shown_ = a;
    address_found_at_ = std::chrono::steady_clock::now();
}

bool ReceiverApp::follow_address(std::chrono::steady_clock::time_point now) {
    if (now - address_found_at_ < ADDRESS_RECHECK) return false;
    address_found_at_ = now;
    const ChosenAddress a = find_address_();
    if (a == shown_) return false;
    logline::write("address now " + described(a));
    local_ip = a.text;
    shown_ = a;
    return true;
}

ReceiverApp::~ReceiverApp() { stop_server(); }

void ReceiverApp::start_server() {
    server_running = true;
    logline::write("start");
    find_local_ip();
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
