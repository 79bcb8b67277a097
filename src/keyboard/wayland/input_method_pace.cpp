#include "keyboard/wayland/input_method_pace.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

// IBus answers the Shell within this on an idle machine with a wide margin;
// a starved one stretches it (beside stress-ng on 2 cores a pause of 80 ms
// let 7 of 45 codes through with a wrong level, and 150 ms 1 of 180), by the
// share of time the system's tasks wait for a processor, and as its slowest
// answer to us stretches too.
constexpr std::chrono::milliseconds SETTLE_FLOOR{120};
constexpr int SETTLE_PER_SLOWEST_CALL = 4;
constexpr double SETTLE_PER_PRESSURE = 5.0;  // the floor this many times over at full pressure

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

}  // namespace

InputMethodPace::InputMethodPace(bool input_method, MainLoopAnswers main_loop_answers)
    : input_method_(input_method), main_loop_answers_(std::move(main_loop_answers)) {}

void InputMethodPace::key_sent(Clock::duration took, bool level_key) {
    slowest_ = std::max(slowest_, took);
    if (!level_key) last_key_ = Clock::now();
}

StopWait::Woke InputMethodPace::settle(StopWait& wait) {
    if (!input_method_ || !last_key_) return StopWait::Woke::timed_out;
    const auto began = Clock::now();
    const auto floor = std::chrono::duration_cast<Clock::duration>(
        SETTLE_FLOOR * (1 + SETTLE_PER_PRESSURE * cpu_pressure()));
    const auto span = std::max<Clock::duration>(floor, SETTLE_PER_SLOWEST_CALL * slowest_);
    last_key_.reset();
    if (wait.until(-1, began + span) == StopWait::Woke::stopped) return StopWait::Woke::stopped;
    const auto asked = Clock::now();
    const StopWait::Woke woke = main_loop_answers_(wait);
    // The slowest answer of late, the Shell's included, sizes the next pause.
    slowest_ = std::max(slowest_ * 3 / 4, Clock::now() - asked);
    ++pauses_;
    paused_ += std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    return woke;
}

void InputMethodPace::begin_code() {
    pauses_ = 0;
    paused_ = {};
}
