// Start and Stop, as the window's button calls them.
#include "receiver/receiver_app.h"

#include "base/log.h"

namespace {

// The address shown and why, for the log.
void log_address(const ChosenAddress& a) {
    const char* from = a.from == ChosenAddress::From::probe     ? "the route to the internet"
                       : a.from == ChosenAddress::From::adapter ? "the best adapter"
                                                                : "no network";
    logline::write("address " + a.text + " (" + from +
                   (a.adapter.empty() ? std::string() : ", " + a.adapter) + ")");
}

}  // namespace

ReceiverApp::ReceiverApp(AddressFinder find_address, ServerOptions options)
    : find_address_(std::move(find_address)), options_(std::move(options)) {
    const ChosenAddress a = find_address_();
    log_address(a);
    local_ip = a.text;
}

ReceiverApp::~ReceiverApp() { stop_server(); }

void ReceiverApp::start_server() {
    server_running = true;
    logline::write("start");
    const ChosenAddress a = find_address_();
    log_address(a);
    local_ip = a.text;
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
