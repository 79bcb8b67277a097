// What the focused program reports it took, read from the accessibility bus
// (AT-SPI): a program with accessibility on (GTK 3 by default, Qt where the
// user switched it on) tells of each insertion into a text box with an
// object:text-changed:insert event. Programs send those only while someone
// has asked the registry for them, so this asks for that one event and
// nothing else; it switches nothing on for other programs.
//
// A thread of its own reads the bus for as long as it listens, typing or
// not: a program that changes its text often (a terminal) would otherwise
// fill the bus's queue for us between codes.
#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "keyboard/desktop/bus.h"
#include "keyboard/desktop/confirm_window.h"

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

    // As ConfirmWindow's.
    void sent(char32_t types, bool unreported);
    bool confirming();
    std::size_t room();

    enum class Room : std::uint8_t {
        room,     // the window has room
        silent,   // none by the deadline: the program no longer counts as confirming
        stopped,  // a Stop came
        gone,     // the accessibility bus went away
    };
    // Until the window has room for `needed` more events.
    Room wait_for_room(std::stop_token stop, Clock::time_point deadline, std::size_t needed = 1);
    // Until the program has confirmed every key sent (ConfirmWindow's
    // all_taken); false by the deadline, after a Stop, or where it does not
    // confirm.
    bool wait_all_taken(std::stop_token stop, Clock::time_point deadline);

  private:
    TextConfirm(sd_bus* bus, std::size_t window) : bus_(bus), window_(window) {}
    static int on_text_changed(sd_bus_message* m, void* data, sd_bus_error*);
    void read(std::stop_token stop);

    sd_bus* bus_;  // the accessibility bus, ours; the thread's once it runs
    bus::Slot match_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    ConfirmWindow window_;  // under mutex_
    bool gone_ = false;     // under mutex_
    std::jthread thread_;
};
