// Between codes the compositor still talks: every window's title and state,
// the seat's keymaps (each with a descriptor). Unread, it piles up until the
// compositor drops the connection, and the first code after hours of idle
// would find no keyboard. So a thread of the keyboard's own reads and
// dispatches it whenever no code is being typed; the typing thread does so
// itself meanwhile (only one of them at a time).
#pragma once

#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "base/result.h"

struct wl_display;

namespace wayland {

class IdleReader {
  public:
    // Starts reading `display`, which must outlive the reader.
    static Result<std::unique_ptr<IdleReader>, std::string> start(wl_display* display);
    // Stops the thread and waits for it.
    ~IdleReader();
    IdleReader(const IdleReader&) = delete;
    IdleReader& operator=(const IdleReader&) = delete;

    // Marks a code being typed for as long as it lives: the reader keeps off
    // the connection meanwhile. The lock is held only to change the mark,
    // never while typing.
    class Busy {
      public:
        explicit Busy(IdleReader& reader);
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

      private:
        IdleReader& reader_;
    };

  private:
    IdleReader(wl_display* display, int idle) : display_(display), idle_(idle) {}
    void read_while_idle(std::stop_token stop_token);
    // Reads what the compositor has sent so far and dispatches it, waiting
    // for nothing. False once the connection has failed.
    bool read_ready_events();

    wl_display* display_;
    int idle_;             // an eventfd, written when a code has been typed
    std::mutex io_;        // guards busy_ alone
    bool busy_ = false;    // a code is being typed: its thread reads the connection
    std::jthread thread_;  // last: it stops before the rest goes
};

}  // namespace wayland
