// The application object: what the window shows and the switch of the server.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "base/shared.h"
#include "net/address_watch.h"
#include "receiver/address.h"
#include "server/listener.h"

// Works out the address to show; the product asks the system, tests pass a
// fixed one. Called from the address follower's thread.
using AddressFinder = std::function<ChosenAddress()>;
// What tells when the networks may have changed; nothing where the system
// cannot tell (then the address is worked out again on a timer alone).
using AddressWatchOpener = std::function<std::unique_ptr<net::AddressWatch>()>;

class ReceiverApp {
  public:
    explicit ReceiverApp(AddressFinder find_address = discover_local_address,
                         ServerOptions options = {},
                         AddressWatchOpener watch_addresses = net::AddressWatch::open);
    // Stops the server and joins its threads: a thread that is typing stops at
    // its next step, and an X11 sink gives the keyboard map back as it closes.
    ~ReceiverApp();
    ReceiverApp(const ReceiverApp&) = delete;
    ReceiverApp& operator=(const ReceiverApp&) = delete;

    // Window thread only.
    void start_server();
    void stop_server();
    // Window thread only, at every frame: takes in the address the follower
    // found, so that the label follows a cable plugged in, a move to another
    // Wi-Fi or a new lease while the window is open. True when it changed.
    // The follower, a thread of its own, works the address out again
    // whenever the system says the networks changed, and at least every
    // ADDRESS_RECHECK for what it does not say (ranking costs about 0.1 ms).
    bool follow_address();
    static constexpr std::chrono::seconds ADDRESS_RECHECK{1};

    std::string local_ip;  // window thread only
    SharedFlag phone_connected{false};
    SharedStatus status{Status{}};
    bool server_running = false;

  private:
    void follow(std::stop_token stop, AddressWatchOpener watch_addresses);

    AddressFinder find_address_;
    ChosenAddress shown_;                  // window thread only
    SharedCell<ChosenAddress> found_{{}};  // the follower's latest
    ServerOptions options_;
    // The latest Start's thread; each one joins the one before it.
    std::jthread listener_;
    std::jthread address_follower_;  // last: it goes first, before what it uses
};
