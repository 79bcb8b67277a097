// Start and Stop, as the window's button calls them.
#include <thread>

#include "app/receiver_app.h"

ReceiverApp::ReceiverApp(std::string ip, ServerOptions options)
    : local_ip(std::move(ip)), options_(std::move(options)) {}

void ReceiverApp::start_server() {
    server_running = true;
    stop_requested.write(false);
    status.write(STATUS_WAITING);

    start_stop_ = SharedFlag(false);
    auto exit = std::make_shared<ListenerExit>();
    ServerContext ctx{status,     stop_requested, phone_connected, start_stop_,
                      last_exit_, exit,           options_};
    last_exit_ = std::move(exit);
    // Never joined: the thread ends by itself after a Stop, or with the process.
    std::thread(run_listener, std::move(ctx)).detach();
}

void ReceiverApp::stop_server() {
    stop_requested.write(true);
    start_stop_.write(true);
    server_running = false;
    status.write(STATUS_STOPPED);
}
