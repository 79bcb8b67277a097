#include "keyboard/portal/input_method_pace.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "keyboard/margins.h"

namespace {

using namespace margins::input_method;

// The share of the last ten seconds (0 to 1) in which some task waited for a
// processor (the kernel's pressure stall figures); 0 where it does not tell.
double cpu_pressure() {
    std::FILE* f = std::fopen("/proc/pressure/cpu", "r");
    if (!f) return 0;
    double some = 0;
    const int read = std::fscanf(f, "some avg10=%lf", &some);
    std::fclose(f);
    return read == 1 ? std::clamp(some / 100.0, 0.0, 1.0) : 0;
}

long ms(std::chrono::steady_clock::duration d) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

InputMethodPace::InputMethodPace(bool input_method, MainLoopAnswers main_loop_answers,
                                 MainLoopAsked main_loop_asked)
    : input_method_(input_method),
      main_loop_answers_(std::move(main_loop_answers)),
      main_loop_asked_(std::move(main_loop_asked)) {}

InputMethodPace::Listening InputMethodPace::listen(StopWait& wait) {
    if (!input_method_) return Listening(nullptr);
    const auto now = Clock::now();
    if (!watch_) {
        if (retry_at_ && now < *retry_at_) return Listening(nullptr);
        auto address = find_ibus_address();
        if (!address) {
            no_watch_ = address.error();
            retry_at_ = now + RETRY_AFTER;
            return Listening(nullptr);
        }
        auto watch = IbusWatch::connect(address.value(), wait);
        if (!watch) {
            no_watch_ = "IBus's bus: " + watch.error();
            retry_at_ = now + RETRY_AFTER;
            return Listening(nullptr);
        }
        watch_ = std::move(watch).value();
    }
    if (auto listening = watch_->listen(wait, now + LISTEN_BOUND); !listening) {
        // Connected anew next time: the daemon may have been restarted.
        no_watch_ = "IBus's bus: " + listening.error();
        watch_.reset();
        retry_at_ = now + RETRY_AFTER;
        return Listening(nullptr);
    }
    keys_since_ = false;
    return Listening(this);
}

StopWait::Woke InputMethodPace::before_key(StopWait& wait, const PortalEvent& event,
                                           const WindowTook& window_took) {
    if (!passed_until_ || !event.pressed || event.modifier) return StopWait::Woke::timed_out;
    // A key IBus passed on before comes back as a key again: the same way in
    // as the ones on their way, behind them.
    const ImKey::By by =
        event.kind == PortalEvent::Kind::keysym ? ImKey::By::keysym : ImKey::By::keycode;
    if (passed_keys_.contains({by, event.value})) return StopWait::Woke::timed_out;
    const auto until = *passed_until_;
    passed_until_.reset();
    const auto began = Clock::now();
    ++behind_passed_;
    // Once the window has the text of every key before, they are in: the
    // pause's end need not come.
    StopWait::Woke woke = StopWait::Woke::readable;
    if (window_took && window_took(until))
        ++window_told_;
    else
        woke = wait.until(-1, until);
    waited_ += Clock::now() - began;
    return woke;
}

void InputMethodPace::key_sent(Clock::duration took, const PortalEvent& event) {
    slowest_ = std::max(slowest_, took);
    // A level's key held or let go is no key the window has to get in time.
    if (event.modifier) return;
    last_key_ = Clock::now();
    if (event.pressed && watch_ && watch_->listening()) {
        watch_->sent(
            {event.kind == PortalEvent::Kind::keysym ? ImKey::By::keysym : ImKey::By::keycode,
             event.value});
        keys_since_ = true;
    }
}

bool InputMethodPace::window_has_them(const WindowTook& window_took, Clock::time_point began) {
    // A window that reported the text of every key before the change has
    // them all, through IBus or not: asked first where IBus's answers do not
    // tell (IBus's bus not reached, or a window the Shell asked IBus for no
    // key of, such as one without text input), for as long as the pause
    // would have taken.
    const bool watching = watch_ && watch_->listening();
    if (!window_took || (watching && im_in_path_) ||
        !(watching ? keys_since_ : last_key_.has_value()))
        return false;
    if (!window_took(began + margin())) return false;
    if (watching) watch_->forget();
    keys_since_ = false;
    last_key_.reset();
    ++window_settled_;
    return true;
}

StopWait::Woke InputMethodPace::settle(StopWait& wait, bool engine, const WindowTook& window_took) {
    if (!input_method_) return StopWait::Woke::timed_out;
    const auto began = Clock::now();
    if (window_has_them(window_took, began)) return StopWait::Woke::readable;
    if (!watch_ || !watch_->listening()) return pause(wait, began);
    if (!keys_since_) return StopWait::Woke::timed_out;
    keys_since_ = false;
    // The Shell calls IBus for a key as it takes it in. Where it called for
    // none of this code's keys within the pause that stood in for the
    // answers, the window takes keys some other way (no text input: no input
    // method between) or the Shell is slower than that: either way the
    // pause's own rule holds. Where it called for the last code's keys, the
    // window is most likely the same and its calls are waited for in full: a
    // starved Shell takes keys in late (waits of up to a second beside
    // `stress-ng --cpu 4` on the same two cores).
    const auto called_by = im_in_path_ ? began + ANSWER_BOUND : began + margin();
    const auto waited = watch_->wait_answered(wait, called_by, began + ANSWER_BOUND);
    if (waited != IbusWatch::Waited::stopped && waited != IbusWatch::Waited::lost)
        im_in_path_ = watch_->called_any();
    switch (waited) {
        case IbusWatch::Waited::stopped:
            return StopWait::Woke::stopped;
        case IbusWatch::Waited::lost:
            // The keys' answers cannot come now: the pause stands in.
            no_watch_ = "IBus's bus was lost";
            watch_.reset();
            return pause(wait, Clock::now());
        case IbusWatch::Waited::not_called:
            no_watch_ = "the Shell asked IBus for none of the keys";
            last_key_.reset();
            return main_loop_turn(wait, began);
        case IbusWatch::Waited::timed_out:
            ++unanswered_;
            break;
        case IbusWatch::Waited::answered:
            break;
    }
    last_key_.reset();
    return after_answers(wait, engine, began);
}

StopWait::Woke InputMethodPace::after_answers(StopWait& wait, bool engine,
                                              Clock::time_point began) {
    // IBus's answer reaches the Shell before its copy reaches us, but on a
    // starved machine the Shell may take in our next key (through the portal)
    // before that answer: its bus thread reads both sockets and need not hand
    // their messages to the main loop in the order they came. One call the
    // Shell's main loop answers, asked after the answer came, is answered
    // only after the Shell took the answer in; nothing finer tells. Beside
    // `stress-ng --cpu 4` on the same two cores, before this turn and the
    // full wait for late calls above, Shift went before the copies of digits
    // in 2 of 4 runs of the marking codes; since, in none. It costs about a
    // millisecond idle, and beside that load about 10 ms a change (a third
    // of the wait). The Shell takes calls in from one connection in order,
    // and the change reaches it later by the same one (through the portal;
    // Mutter's remote desktop and the Shell own their names on one
    // connection): sent and not waited for, the call still goes before it.
    // Through an engine the turn is still waited for: that way was not
    // measured without it.
    if (!engine && main_loop_asked_) {
        main_loop_asked_();
    } else {
        const auto turn = Clock::now();
        const StopWait::Woke woke = main_loop_answers_(wait);
        turns_ += Clock::now() - turn;
        if (woke == StopWait::Woke::stopped) return woke;
    }
    // An engine hands later keys on as text, through the window's text
    // input; a key IBus passed on reaches the window as a key, the other way
    // in. Text of the next key overtook such a key with only the answer and
    // the main-loop turn waited for ("A1-first" arrived as "A1-irfst", 2 of
    // 15 codes on a loaded machine), and nothing tells when the key went: the
    // pause stands in for it, before a key that may come back as text
    // (before_key).
    if (engine) learn_engine();
    const auto took = Clock::now() - began;
    ++waits_;
    waited_ += took;
    longest_ = std::max(longest_, took);
    return StopWait::Woke::readable;
}

void InputMethodPace::learn_engine() {
    for (const auto& [key, passed] : watch_->results()) {
        const std::pair k{key.by, key.value};
        (passed ? passed_keys_ : taken_keys_).insert(k);
        (passed ? taken_keys_ : passed_keys_).erase(k);  // it answers otherwise now
    }
    if (watch_->passed()) passed_until_ = Clock::now() + margin();
}

InputMethodPace::Clock::duration InputMethodPace::margin() const {
    const auto floor = std::chrono::duration_cast<Clock::duration>(
        SETTLE_FLOOR * (1 + SETTLE_PER_PRESSURE * cpu_pressure()));
    return std::max<Clock::duration>(floor, SETTLE_PER_SLOWEST_CALL * slowest_);
}

StopWait::Woke InputMethodPace::pause(StopWait& wait, Clock::time_point began) {
    if (!last_key_) return StopWait::Woke::timed_out;
    const auto span = margin();
    last_key_.reset();
    if (wait.until(-1, began + span) == StopWait::Woke::stopped) return StopWait::Woke::stopped;
    return main_loop_turn(wait, began);
}

StopWait::Woke InputMethodPace::main_loop_turn(StopWait& wait, Clock::time_point began) {
    const auto asked = Clock::now();
    const StopWait::Woke woke = main_loop_answers_(wait);
    // The slowest answer of late, the Shell's included, sizes the next pause.
    slowest_ = std::max(slowest_ * 3 / 4, Clock::now() - asked);
    ++paused_;
    paused_for_ += Clock::now() - began;
    return woke;
}

void InputMethodPace::begin_code() {
    waits_ = paused_ = unanswered_ = behind_passed_ = window_told_ = window_settled_ = 0;
    waited_ = longest_ = paused_for_ = turns_ = {};
}

std::string InputMethodPace::account() const {
    std::string out;
    if (waits_ > 0) {
        out += ", " + std::to_string(waits_) + (waits_ == 1 ? " wait" : " waits") +
               " for IBus's answers (longest " + std::to_string(ms(longest_)) + " ms, " +
               std::to_string(ms(waited_)) + " ms in all, " + std::to_string(ms(turns_)) +
               " ms of it the Shell's main-loop turns";
        if (unanswered_ > 0) out += ", " + std::to_string(unanswered_) + " unanswered";
        if (behind_passed_ > 0)
            out += ", " + std::to_string(behind_passed_) + " behind keys IBus passed on, " +
                   std::to_string(window_told_) + " of them ended by the window's report";
        out += ")";
    }
    if (window_settled_ > 0)
        out += ", " + std::to_string(window_settled_) +
               (window_settled_ == 1 ? " change" : " changes") +
               " after the window reported every key before it";
    if (paused_ > 0)
        out += ", " + std::to_string(paused_) + (paused_ == 1 ? " pause" : " pauses") +
               " for the input method (" + std::to_string(ms(paused_for_)) +
               " ms; IBus's answers unseen: " + no_watch_ + ")";
    return out;
}
