/*
 * Holds a key event back until it may go, by one of two ways: room among the events the focused
 * program has yet to confirm, or else a rate-limited pacer. before_event() chooses the way and
 * keeps it in confirmed_now_; sent() then books the event under that way, so it must follow the
 * same event's before_event(). The tallies feed way() and do not affect the pacing.
 */
#include "keyboard/portal/key_pace.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "keyboard/margins.h"

namespace {

using namespace margins::portal_pace;

}  // namespace

KeyPace::KeyPace() : pacer_(PACE_CAPACITY, PACE_PER_SECOND, PACE_CHUNK) {}
KeyPace::~KeyPace() = default;

void KeyPace::listen(sd_bus* session) { confirm_ = TextConfirm::listen(session, WINDOW_EVENTS); }

void KeyPace::Waits::waited(Clock::duration d) {
    ++count;
    longest = std::max(longest, d);
}

bool KeyPace::before_event(StopWait& wait, std::stop_token stop, Event event) {
    // The way its press went.
    if (event == Event::release) return true;
    // With room for 1, a level's key goes at once but a press waits, since its release will go
    // unchecked.
    const std::size_t needed = event == Event::press ? 2 : 1;
    if (confirm_ && confirm_->confirming() && confirm_->room() < needed) {
        const auto began = Clock::now();
        const TextConfirm::Room room = confirm_->wait_for_room(stop, began + STALL, needed);
        confirmed_.waited(Clock::now() - began);
        if (room == TextConfirm::Room::stopped) return false;
        // From here on events are paced, until listen() is called again.
        if (room == TextConfirm::Room::gone) confirm_.reset();
    }
    confirmed_now_ = confirm_ && confirm_->confirming();
    return confirmed_now_ || pace(wait, event == Event::press ? 1.0 : 0.5);
}

// A press and its release are one press; a level's key held or let go, half.
bool KeyPace::pace(StopWait& wait, double cost) {
    // Only a zero wait from the pacer lets the event go, so a sleep that ends early cannot send it
    // early; one event may count several waits.
    for (;;) {
        const auto now = Clock::now();
        const auto left = pacer_.wait_before(cost, now);
        if (left == Clock::duration::zero()) return true;
        const StopWait::Woke woke = wait.until(-1, now + left);
        paced_.waited(Clock::now() - now);
        if (woke == StopWait::Woke::stopped) return false;
    }
}

void KeyPace::sent(const Keystroke* pressed) {
    if (confirm_) {
        // The text a text box takes for the key; a one-line box takes Enter
        // and Tab without inserting them.
        char32_t types = 0;
        bool unreported = false;
        if (pressed && pressed->kind == Keystroke::Kind::character)
            types = static_cast<char32_t>(pressed->code);
        else if (pressed)
            types = pressed->named() == NamedKey::enter ? U'\n' : U'\t', unreported = true;
        // Releases and level keys are passed on too, with types 0.
        confirm_->sent(types, unreported);
    }
    ++(confirmed_now_ ? confirmed_ : paced_).events;
}

bool KeyPace::until_taken(std::stop_token stop, Clock::time_point deadline) {
    return confirm_ && confirm_->wait_all_taken(std::move(stop), deadline);
}

void KeyPace::begin_code() {
    // Only the tallies restart; the pacer and confirm_ carry over between codes.
    confirmed_ = {};
    paced_ = {};
}

std::string KeyPace::way() const {
    std::string out;
    const auto said = [&](const char* how, const Waits& w) {
        // Waits without events still show, as when a Stop ended the wait.
        if (!w.events && !w.count) return;
        char longest[32];
        std::snprintf(longest, sizeof longest, "%.1f",
                      std::chrono::duration<double, std::milli>(w.longest).count());
        out += ", " + std::to_string(w.events) + " key events " + how + " (" +
               std::to_string(w.count) + " waits, longest " + longest + " ms)";
    };
    said("as the window took them", confirmed_);
    said("at the measured pace", paced_);
    return out;
}
