// When the next key event may go through the portal. A compositor drops a
// program that falls behind on its keys (KWin 5.27: the window loses its
// compositor and its program ends). Where the focused program reports what
// it took (text_confirm.h), keys go as fast as it confirms them, a window of
// events ahead; elsewhere at a pace measured to be safe.
#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "base/stop_wait.h"
#include "keyboard/desktop/text_confirm.h"
#include "keyboard/input_sink.h"
#include "keyboard/layout/keymap_plan.h"

class KeyPace {
  public:
    using Clock = std::chrono::steady_clock;

    KeyPace();
    ~KeyPace();
    // Listens for what programs report on the accessibility bus that
    // `session` names, where there is one.
    void listen(sd_bus* session);

    // What the next event is to the pace. A key's release never waits: it
    // goes with its press, which is charged for both, since a wait between
    // them longer than the toolkit's repeat delay (GTK's 500 ms on GNOME)
    // makes the window repeat the key.
    enum class Event : std::uint8_t { press, release, level };
    // Until the next event may go; false after a Stop (`stop`, which `wait`
    // watches).
    bool before_event(StopWait& wait, std::stop_token stop, Event event);
    // An event went: the press of `pressed`, or (null) a release or a
    // level's key.
    void sent(const Keystroke* pressed);
    // Until the focused program has reported the text of every key sent;
    // false by the deadline, after a Stop, or where it does not report.
    bool until_taken(std::stop_token stop, Clock::time_point deadline);

    // How the events since begin_code() went, for the log: how many went
    // each way, the waits and the longest.
    void begin_code();
    std::string way() const;

  private:
    struct Waits {
        int events = 0, count = 0;
        Clock::duration longest{};
        void waited(Clock::duration d);
    };
    bool pace(StopWait& wait, double cost);

    wayland::Pacer pacer_;
    std::unique_ptr<TextConfirm> confirm_;
    bool confirmed_now_ = false;  // the way the next event goes
    Waits confirmed_, paced_;
};
