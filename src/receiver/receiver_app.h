// The application object: what the window shows and the switch of the server.
#pragma once

#include <chrono>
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
    // Window thread only, at every frame: works the address out again once
    // ADDRESS_RECHECK has passed since the last time (ranking costs about
    // 0.1 ms), so that the label follows a cable plugged in, a move to
    // another Wi-Fi or a new lease while the window is open. True when it
    // changed.
    bool follow_address(std::chrono::steady_clock::time_point now);
    static constexpr std::chrono::seconds ADDRESS_RECHECK{1};

    std::string local_ip;  // window thread only
    SharedFlag phone_connected{false};
    SharedStatus status{Status{}};
    bool server_running = false;

  private:
    // Works the address out, says how in the log and shows it.
    void find_local_ip();
    ChosenAddress shown_;

    AddressFinder find_address_;
    std::chrono::steady_clock::time_point address_found_at_{};
    ServerOptions options_;
    // The latest Start's thread; each one joins the one before it.
    std::jthread listener_;
};
