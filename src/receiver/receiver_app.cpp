// Start and Stop, as the window's button calls them.
#include "receiver/receiver_app.h"

ReceiverApp::ReceiverApp(AddressFinder find_address, ServerOptions options)
    : local_ip(find_address().text),
      find_address_(std::move(find_address)),
      options_(std::move(options)) {}

ReceiverApp::~ReceiverApp() { stop_server(); }

void ReceiverApp::start_server() {
    server_running = true;
    local_ip = find_address_().text;
    // The thread writes the waiting text once its socket listens.
    ServerContext ctx{status, phone_connected, std::move(listener_), options_};
    listener_ = std::jthread(run_listener, std::move(ctx));
}

void ReceiverApp::stop_server() {
    // The stop first: a listener that writes after this sees it under the
    // status lock and leaves the Stop's text alone.
    listener_.request_stop();
    server_running = false;
    status.write(Status{});
}
