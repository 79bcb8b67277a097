// Start and Stop, as the window's button calls them.
#include "app/receiver_app.h"

#include <thread>

ReceiverApp::ReceiverApp(std::string ip, ServerOptions options)
    : local_ip(std::move(ip)), options_(std::move(options)) {}

void ReceiverApp::start_server() {
    server_running = true;
    stop_requested.write(false);
    status.write(STATUS_WAITING);

    token_ = StopToken();
    auto exit = std::make_shared<ListenerExit>();
    ServerContext ctx{status, stop_requested, phone_connected, token_, last_exit_, exit, options_};
    last_exit_ = std::move(exit);
    // Never joined: the thread ends by itself after a Stop, or with the process.
    std::thread(run_listener, std::move(ctx)).detach();
}

void ReceiverApp::stop_server() {
    // The token first: a listener that writes after this sees it under the
    // status lock and leaves the Stop's text alone.
    token_.request();
    stop_requested.write(true);
    server_running = false;
    status.write(STATUS_STOPPED);
}
