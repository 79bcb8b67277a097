// How fast the virtual keyboard's keys go: as fast as the programs take them
// in, where the compositor's sockets show what they have not read
// (ClientBacklog), and otherwise a budget (Pacer). With the counts of the
// waits since begin_code(), for the log.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "base/stop_wait.h"
#include "keyboard/layout/keymap_plan.h"
#include "keyboard/virtual_keyboard/client_backlog.h"

struct wl_display;

namespace wayland {

class ProgramPace {
  public:
    using Clock = std::chrono::steady_clock;
    // `backlog`: what the programs have not read; none where the system does
    // not tell. `display` is flushed while waiting and must outlive the pace.
    ProgramPace(wl_display* display, std::unique_ptr<ClientBacklog> backlog);

    // Waits until the programs have taken enough of the keys so far for
    // `cost` more (or, where that cannot be seen, until the budget allows
    // them); false after a Stop.
    bool pace(double cost, StopWait& stop);
    // A new keymap only once every program has read all that went before,
    // the last keymap and the keys behind it included: so no program ever has
    // more than one keymap to compile, and one that took the keys after the
    // last has compiled it. Where that cannot be seen, the budget's charge.
    bool before_keymap(StopWait& stop);

    void begin_code();
    std::size_t waits() const { return waits_; }
    Clock::duration longest_wait() const { return longest_wait_; }
    // Whether the keys wait for the programs (else for the budget).
    bool sees_programs() const { return backlog_ != nullptr; }

  private:
    bool wait_for_programs(bool all_read, StopWait& stop);
    void count_wait(Clock::duration took);

    wl_display* display_;
    std::unique_ptr<ClientBacklog> backlog_;
    Pacer pacer_;
    double unchecked_ = 0;   // presses since the queues were last looked at
    std::size_t waits_ = 0;  // for the programs or the pace, since begin_code()
    Clock::duration longest_wait_{};
};

}  // namespace wayland
