#include "keyboard/virtual_keyboard/program_pace.h"

#include <wayland-client.h>

#include <algorithm>
#include <utility>

#include "keyboard/margins.h"

namespace wayland {

using namespace margins::virtual_keyboard;
using namespace std::chrono_literals;

ProgramPace::ProgramPace(wl_display* display, std::unique_ptr<ClientBacklog> backlog)
    : display_(display),
      backlog_(std::move(backlog)),
      pacer_{PACE_CAPACITY, PACE_PER_SECOND, PACE_CHUNK} {}

bool ProgramPace::pace(double cost, StopWait& stop) {
    if (backlog_) {
        unchecked_ += cost;
        if (unchecked_ < CHECK_EVERY) return true;
        unchecked_ = 0;
        return wait_for_programs(false, stop);
    }
    const auto began = Clock::now();
    for (;;) {
        const auto wait = pacer_.wait_before(cost, Clock::now());
        if (wait == Clock::duration::zero()) break;
        // Everything so far goes out while we wait.
        wl_display_flush(display_);
        if (stop.until(-1, Clock::now() + wait) == StopWait::Woke::stopped) return false;
    }
    count_wait(Clock::now() - began);
    return true;
}

bool ProgramPace::before_keymap(StopWait& stop) {
    if (!backlog_) return pace(KEYMAP_COST, stop);
    unchecked_ = 0;
    return wait_for_programs(true, stop);
}

// Until no socket of the compositor is more than FULL_ENOUGH queued (with
// `all_read`: none has anything queued), LONGEST_WAIT or a Stop; false after
// a Stop. The kernel tells nobody when a peer reads: the queues are looked
// at again after a sleep that doubles (FIRST_LOOK to LONGEST_LOOK).
bool ProgramPace::wait_for_programs(bool all_read, StopWait& stop) {
    wl_display_flush(display_);
    const auto began = Clock::now();
    auto sleep = FIRST_LOOK;
    for (;;) {
        const auto queues = backlog_->read();
        if (!queues) {
            backlog_.reset();  // the budget from now on
            return true;
        }
        const auto& watched = backlog_->watched();
        if (all_read ? !any_queued(*queues, watched) : fullest_of(*queues, watched) < FULL_ENOUGH)
            break;
        if (Clock::now() - began >= LONGEST_WAIT) break;
        if (stop.until(-1, Clock::now() + sleep) == StopWait::Woke::stopped) return false;
        sleep = std::min<std::chrono::milliseconds>(sleep * 2, LONGEST_LOOK);
        wl_display_flush(display_);
    }
    count_wait(Clock::now() - began);
    return true;
}

void ProgramPace::count_wait(Clock::duration took) {
    if (took < 1ms) return;
    ++waits_;
    longest_wait_ = std::max(longest_wait_, took);
}

void ProgramPace::begin_code() {
    waits_ = 0;
    longest_wait_ = {};
}

}  // namespace wayland
