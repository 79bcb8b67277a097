// What the focused program reports it took, read from the accessibility bus
// (AT-SPI): a program with accessibility on (GTK 3 by default, Qt where the
// user switched it on) tells of each insertion into a text box with an
// object:text-changed:insert event. Programs send those only while someone
// has asked the registry for them, so this asks for that one event and
// nothing else; it switches nothing on for other programs.
#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <memory>

#include "keyboard/stop_wait.h"
#include "keyboard/wayland/bus.h"
#include "keyboard/wayland/confirm_window.h"

class TextConfirm {
  public:
    using Clock = std::chrono::steady_clock;

    // Listening on the accessibility bus that `session` (the session bus)
    // names, with a window of `window` events; nothing where there is no
    // such bus or its registry does not answer.
    static std::unique_ptr<TextConfirm> listen(sd_bus* session, std::size_t window);
    ~TextConfirm();
    TextConfirm(const TextConfirm&) = delete;
    TextConfirm& operator=(const TextConfirm&) = delete;

    ConfirmWindow& window() { return window_; }
    // Takes in the reports that came meanwhile, without waiting; false once
    // the bus is gone.
    bool take_in();
    // Until the window has room (readable), `deadline`, a Stop, or the bus
    // is gone (failed).
    StopWait::Woke wait_for_room(StopWait& wait, Clock::time_point deadline);

  private:
    TextConfirm(sd_bus* bus, std::size_t window) : bus_(bus), window_(window) {}
    static int on_text_changed(sd_bus_message* m, void* data, sd_bus_error*);

    sd_bus* bus_;  // the accessibility bus, ours
    bus::Slot match_;
    ConfirmWindow window_;
};
