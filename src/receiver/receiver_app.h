// The application object: what the window shows and the switch of the server.
#pragma once

#include <string>
#include <thread>

#include "base/shared.h"
#include "server/listener.h"

class ReceiverApp {
  public:
    explicit ReceiverApp(std::string local_ip, ServerOptions options = {});
    // Stops the server and joins its threads: a thread that is typing stops at
    // its next step, and an X11 sink gives the keyboard map back as it closes.
    ~ReceiverApp();
    ReceiverApp(const ReceiverApp&) = delete;
    ReceiverApp& operator=(const ReceiverApp&) = delete;

    // Window thread only.
    void start_server();
    void stop_server();

    const std::string local_ip;
    SharedFlag phone_connected{false};
    SharedStatus status{Status{}};
    bool server_running = false;

  private:
    ServerOptions options_;
    // The latest Start's thread; each one joins the one before it.
    std::jthread listener_;
};
