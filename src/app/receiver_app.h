// The application object: what the window shows and the switch of the server.
#pragma once

#include <memory>
#include <string>

#include "app/shared.h"
#include "keyboard/input_sink.h"
#include "server/listener.h"
#include "server/net.h"

namespace ui {
struct Frame;
}

class ReceiverApp {
  public:
    explicit ReceiverApp(std::string local_ip, ServerOptions options = {});

    // Window thread only.
    void start_server();
    void stop_server();
    // Draws the main panel once; asks for the next frame within REDRAW_INTERVAL.
    void update_frame(ui::Frame& frame);

    const std::string local_ip;
    SharedFlag phone_connected{false};
    SharedText status{STATUS_STOPPED};
    SharedFlag stop_requested{false};
    bool server_running = false;

  private:
    ServerOptions options_;
    // The stop token and exit signal of the latest Start's listener.
    SharedFlag start_stop_{false};
    std::shared_ptr<ListenerExit> last_exit_;
};
