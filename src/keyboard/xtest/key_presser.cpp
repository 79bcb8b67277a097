#include "keyboard/xtest/key_presser.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>

namespace x11 {

KeyPresser::KeyPresser(Display* d, TargetAck& target) : display_(d), target_(target) {
    shift_code_ = XKeysymToKeycode(d, XK_Shift_L);
    XModifierKeymap* mods = XGetModifierMapping(d);
    if (mods) {
        for (int i = 0; i < 8 * mods->max_keypermod; ++i)
            if (mods->modifiermap[i]) modifier_codes_.push_back(mods->modifiermap[i]);
        XFreeModifiermap(mods);
    }
}

bool KeyPresser::fake(KeyCode code, bool press, unsigned long delay_ms) {
    target_.note_key_event();
    return XTestFakeKeyEvent(display_, code, press ? True : False, delay_ms) != 0;
}

// Some toolkits drop a press that carries the same timestamp (milliseconds)
// as the previous press of that key, taking it for an input method's
// duplicate: a second press of a key within one millisecond waits one.
bool KeyPresser::press_in_new_tick(KeyCode code) {
    unsigned long delay = CurrentTime;
    if (pressed_this_tick_[code]) {
        delay = 1;
        pressed_this_tick_.fill(false);
    }
    pressed_this_tick_[code] = true;
    return fake(code, true, delay);
}

bool KeyPresser::press(const Place& p) {
    if (p.group >= 0 && p.group != group_now_) {
        XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(p.group));
        group_now_ = p.group;
    }
    if (p.shift && (!shift_code_ || !fake(shift_code_, true))) return false;
    if (!press_in_new_tick(p.code) || !fake(p.code, false)) return false;
    if (p.shift && !fake(shift_code_, false)) return false;
    return true;
}

KeyPresser::UserState KeyPresser::set_user_state_aside(const XkbStateRec& state, bool new_batch) {
    if (new_batch) pressed_this_tick_.fill(false);
    UserState user;
    // Which keys are down only where the state shows a modifier held.
    char keys[32] = {};
    if (state.base_mods) XQueryKeymap(display_, keys);
    for (KeyCode code : modifier_codes_) {
        if ((keys[code / 8] & (1 << (code % 8))) &&
            std::find(user.held.begin(), user.held.end(), code) == user.held.end()) {
            user.held.push_back(code);
            fake(code, false);
        }
    }
    user.locked_mods = state.locked_mods & LockMask;
    user.locked_group = state.locked_group;
    if (user.locked_mods) XkbLockModifiers(display_, XkbUseCoreKbd, user.locked_mods, 0);
    if (state.latched_mods) XkbLatchModifiers(display_, XkbUseCoreKbd, state.latched_mods, 0);
    if (state.latched_group) XkbLatchGroup(display_, XkbUseCoreKbd, 0);
    group_now_ = state.group;
    return user;
}

void KeyPresser::restore_user_state(const UserState& user) {
    if (group_now_ != user.locked_group)
        XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(user.locked_group));
    if (user.locked_mods)
        XkbLockModifiers(display_, XkbUseCoreKbd, user.locked_mods, user.locked_mods);
    for (KeyCode code : user.held) fake(code, true);
}

}  // namespace x11
