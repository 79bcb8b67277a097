// XTest presses of a batch's keys, each in the group that holds it, and the
// user's own modifier state set aside for the batch and put back after it.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <array>
#include <vector>

#include "keyboard/xtest/key_plan.h"
#include "keyboard/xtest/target_ack.h"

namespace x11 {

class KeyPresser {
  public:
    // Every key event is noted with `target`, for its next confirm.
    KeyPresser(Display* d, TargetAck& target);

    // Modifier keys the user holds, Caps Lock and latches would change what
    // arrives: they are let go for the batch and put back after it.
    struct UserState {
        std::vector<KeyCode> held;
        unsigned locked_mods = 0;
        int locked_group = 0;
    };
    // `new_batch`: the batch does not continue the one before (a code's Enter).
    UserState set_user_state_aside(const XkbStateRec& state, bool new_batch);
    void restore_user_state(const UserState& user);
    // A press and release of `p`, with Shift where it says; false where
    // XTest took no key event.
    bool press(const Place& p);

  private:
    bool fake(KeyCode code, bool press, unsigned long delay_ms = CurrentTime);
    bool press_in_new_tick(KeyCode code);

    Display* display_;
    TargetAck& target_;
    KeyCode shift_code_ = 0;
    std::vector<KeyCode> modifier_codes_;
    int group_now_ = 0;  // locked by the batch so far
    std::array<bool, 256> pressed_this_tick_{};
};

}  // namespace x11
