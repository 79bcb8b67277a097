// GNOME Shell hands every key to its input method (IBus), which answers the
// Shell a moment later; the Shell then hands the key on to the window, with
// the modifiers the seat has by then. Before a level's key changes
// (portal_plan.h), the keys pressed since the last change must have gone
// through: the Shell's calls to IBus for them must have their answers.
//
// Where IBus's bus is reached (ibus_watch.h) that is what is waited for.
// Where it is not (another input method framework, an IBus that does not let
// us listen), or the Shell asks IBus for none of the keys, a window that
// reports the text it took (text_confirm.h) tells instead: once it has the
// text of every key before the change, they went through. Where neither
// tells, a pause stands in: a margin measured on an idle machine, stretched
// by the CPU's pressure and the slowest recent answer, then one call that the
// Shell's main loop answers. Its known race: an IBus slower than the pause
// lets a key through with the wrong level.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/stop_wait.h"
#include "keyboard/desktop/ibus_watch.h"
#include "keyboard/portal/portal_plan.h"

class InputMethodPace {
  public:
    using Clock = std::chrono::steady_clock;
    // A call the Shell's main loop answers, waited for.
    using MainLoopAnswers = std::function<StopWait::Woke(StopWait&)>;
    // The same call sent and not waited for, on the connection the keys
    // reach the Shell by after it (through the portal): they are taken in
    // behind it.
    using MainLoopAsked = std::function<void()>;

    InputMethodPace() = default;
    // Without an input method in the path nothing waits.
    InputMethodPace(bool input_method, MainLoopAnswers main_loop_answers,
                    MainLoopAsked main_loop_asked = {});

    // Listens to IBus while a batch is typed (connecting anew where the bus
    // was lost or not yet found); until the returned value goes.
    class Listening {
      public:
        explicit Listening(InputMethodPace* pace) : pace_(pace) {}
        Listening(const Listening&) = delete;
        Listening& operator=(const Listening&) = delete;
        ~Listening() {
            if (pace_) pace_->stop_listening();
        }

      private:
        InputMethodPace* pace_;  // the watch itself may go meanwhile (a lost bus)
    };
    Listening listen(StopWait& wait);

    // Whether the window has reported the text of every key sent, waited
    // for until the deadline (false: it has not, or does not report).
    using WindowTook = std::function<bool(Clock::time_point deadline)>;
    // Before a key event goes: through an engine, a key that may come back
    // as text waits until the keys IBus passed on before it went: until the
    // window reports their text (`window_took`), else for the pause.
    StopWait::Woke before_key(StopWait& wait, const PortalEvent& event,
                              const WindowTook& window_took = {});
    // A key event went; the desktop took `took` to take it.
    void key_sent(Clock::duration took, const PortalEvent& event);
    // Until the keys sent since the last change have reached the window;
    // `engine`: the active source is an input method engine, which may hand
    // later keys on as text.
    // A window that reports the text of every key before the change
    // (`window_took`) ends the wait where IBus's answers do not tell.
    StopWait::Woke settle(StopWait& wait, bool engine = false, const WindowTook& window_took = {});

    // The waits of the code under way, for the log: ", N waits for ...".
    void begin_code();
    std::string account() const;
    int waits() const { return waits_; }

  private:
    // What settle() waits for once IBus answered: the Shell's main loop.
    StopWait::Woke after_answers(StopWait& wait, bool engine, Clock::time_point began);
    void stop_listening() {
        if (watch_) watch_->stop_listening();
    }
    // The pause that stands in for IBus's answers, and the wait for the
    // Shell's main loop that ends it.
    Clock::duration margin() const;
    StopWait::Woke pause(StopWait& wait, Clock::time_point began);
    bool window_has_them(const WindowTook& window_took, Clock::time_point began);
    // What the engine did with the keys just answered: passed on or kept.
    void learn_engine();
    StopWait::Woke main_loop_turn(StopWait& wait, Clock::time_point began);

    bool input_method_ = false;
    MainLoopAnswers main_loop_answers_;
    MainLoopAsked main_loop_asked_;
    std::unique_ptr<IbusWatch> watch_;
    std::string no_watch_;  // why IBus's answers are not waited for
    // When the last key went, and the slowest answer since the last pause.
    std::optional<Clock::time_point> last_key_;
    Clock::duration slowest_{};
    bool keys_since_ = false;  // keys pressed since the last wait
    // The Shell called IBus for the keys of the last wait (the focus takes
    // keys through the input method).
    bool im_in_path_ = true;
    // Through an engine: until when a key IBus passed on may still be on its
    // way, and the keys it passed on and took so far (as keysym or keycode).
    std::optional<Clock::time_point> passed_until_;
    std::set<std::pair<ImKey::By, std::uint32_t>> passed_keys_, taken_keys_;
    std::optional<Clock::time_point> retry_at_;  // of a bus not reached
    int waits_ = 0, paused_ = 0, unanswered_ = 0;
    // Keys that waited for the keys IBus passed on before them, and how
    // many of those waits the window's report ended.
    int behind_passed_ = 0, window_told_ = 0;
    int window_settled_ = 0;  // changes the window's report let go
    Clock::duration waited_{}, longest_{}, paused_for_{};
    Clock::duration turns_{};  // of waited_: the calls the Shell's main loop answered
};
