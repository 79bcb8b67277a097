// GNOME Shell hands every key to its input method (IBus), which answers the
// Shell a moment later; the Shell then hands the key on, in turn with
// everything else its main loop does (drawing, our calls). Before a level's
// key changes (portal_plan.h), the keys sent since must have gone through.
// Nothing tells when that was, so: a pause for IBus, sized by a margin
// measured on an idle machine and stretched by the CPU's pressure and the
// slowest recent answer, then one call that the Shell's main loop answers,
// which it takes in after the answers that came before it. A known race: an
// IBus slower than the pause (a machine starved for longer) still lets a key
// through with the wrong level.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "keyboard/stop_wait.h"

class InputMethodPace {
  public:
    using Clock = std::chrono::steady_clock;
    // A call the Shell's main loop answers, waited for.
    using MainLoopAnswers = std::function<StopWait::Woke(StopWait&)>;

    // Without an input method in the path nothing waits.
    InputMethodPace(bool input_method, MainLoopAnswers main_loop_answers);

    // A key event went; the desktop took `took` to take it. A level's key
    // held or let go is no key the input method has to pass on.
    void key_sent(Clock::duration took, bool level_key);
    // Until the keys sent since the last pause have reached the window.
    StopWait::Woke settle(StopWait& wait);

    // The pauses of the code under way, for the log.
    void begin_code();
    int pauses() const { return pauses_; }
    std::chrono::milliseconds paused() const { return paused_; }

  private:
    bool input_method_;
    MainLoopAnswers main_loop_answers_;
    // When the last key went, and the slowest answer since the last pause.
    std::optional<Clock::time_point> last_key_;
    Clock::duration slowest_{};
    int pauses_ = 0;
    std::chrono::milliseconds paused_{};
};
