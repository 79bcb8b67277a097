// The application object: what the window shows and the switch of the server.
#pragma once

#include <memory>
#include <string>

#include "server/listener.h"
#include "shared.h"
#include "texts.h"

class ReceiverApp {
  public:
    explicit ReceiverApp(std::string local_ip, ServerOptions options = {});

    // Window thread only.
    void start_server();
    void stop_server();

    const std::string local_ip;
    SharedFlag phone_connected{false};
    SharedText status{STATUS_STOPPED};
    SharedFlag stop_requested{false};
    bool server_running = false;

  private:
    ServerOptions options_;
    // The stop token and exit signal of the latest Start's listener.
    StopToken token_;
    std::shared_ptr<ListenerExit> last_exit_;
};
