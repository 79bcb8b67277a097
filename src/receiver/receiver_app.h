// The application object: what the window shows and the switch of the server.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "base/shared.h"
#include "receiver/address.h"
#include "server/listener.h"

// Works out the address to show; the product asks the system, tests pass a
// fixed one.
using AddressFinder = std::function<ChosenAddress()>;

class ReceiverApp {
  public:
    explicit ReceiverApp(AddressFinder find_address = discover_local_address,
                         ServerOptions options = {});
    // Stops the server and joins its threads: a thread that is typing stops at
    // its next step, and an X11 sink gives the keyboard map back as it closes.
    ~ReceiverApp();
    ReceiverApp(const ReceiverApp&) = delete;
    ReceiverApp& operator=(const ReceiverApp&) = delete;

    // Window thread only. Start works the address out again: the network may
    // have come up (or changed) since the window opened.
    void start_server();
    void stop_server();

    std::string local_ip;  // window thread only
    SharedFlag phone_connected{false};
    SharedStatus status{Status{}};
    bool server_running = false;

  private:
    // Works the address out, says how in the log and shows it.
    void find_local_ip();

    AddressFinder find_address_;
    ServerOptions options_;
    // The latest Start's thread; each one joins the one before it.
    std::jthread listener_;
};
