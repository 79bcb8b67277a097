/*
 * Keeps the last maps, the index of keystrokes on them and the keyboard state, and renews each
 * only when it is stale. A batch calls `read_if_changed`, then `state`, then `index_for`: the
 * first fills `map_`, which `index_for` dereferences, and marks the maps fresh, which makes
 * `state` ask the server again. `forget` empties `map_`, so the next `read_if_changed` reads
 * whatever the notices say.
 */
#include "keyboard/xtest/server_maps.h"

#include <algorithm>
#include <span>

#include "keyboard/margins.h"
#include "keyboard/xtest/keymap_io.h"

namespace x11 {

using margins::x11_sink::NEXT_BATCH;

ServerMaps::ServerMaps(Display* d, KeymapWatch& keymaps, TargetAck& target)
    : display_(d), keymaps_(keymaps), xtest_device_(xtest_keyboard(d)) {
    // Told of every change from here on, so that the maps are read again
    // only after one.
    const int devices[] = {XkbUseCoreKbd, xtest_device_};
    // Where both ids are the core keyboard, the span covers one entry, so it is not selected
    // twice.
    keymaps_.watch(std::span(devices, xtest_device_ == XkbUseCoreKbd ? 1 : 2));
    const Maps maps = read_maps();
    planner_ = SparePlanner(
        target.set_marker_keys_aside(empty_keycodes(agreed_keymap(maps.xtest, maps.core))));
}

ServerMaps::Maps ServerMaps::read_maps() const {
    Maps maps{{}, read_keymap(display_, XkbUseCoreKbd)};
    maps.xtest = xtest_device_ == XkbUseCoreKbd ? maps.core : read_keymap(display_, xtest_device_);
    return maps;
}

bool ServerMaps::read_if_changed() {
    // `changed` is asked first even when `map_` is empty, so that its flag is used up and does not
    // cause a second read.
    if (!keymaps_.changed() && map_) return false;
    const Maps maps = read_maps();
    planner_.reconcile(maps.xtest, maps.core);
    map_ = agreed_keymap(maps.xtest, maps.core);
    present_.reset();
    maps_fresh_ = true;
    return true;
}

XkbStateRec ServerMaps::state(Clock::time_point last_sync) {
    // The later of the two times counts, so a state just read for `cannot_type` serves the batch
    // that follows too.
    if (Clock::now() - std::max(last_sync, state_at_) >= NEXT_BATCH || maps_fresh_) {
        XkbGetState(display_, XkbUseCoreKbd, &last_state_);
        state_at_ = Clock::now();
        maps_fresh_ = false;
    }
    return last_state_;
}

const Index& ServerMaps::index_for(const XkbStateRec& state) {
    // Caps Lock is let go for the batch; other locks (Num Lock) stay and count.
    const unsigned locked = state.locked_mods & ~LockMask;
    // The index depends on the locks and the group as well as the map, so a change in either
    // rebuilds it.
    if (!present_ || present_locked_ != locked || present_group_ != state.group) {
        present_ = planner_.index(*map_, locked, state.group);
        present_locked_ = locked;
        present_group_ = state.group;
    }
    return *present_;
}

std::string ServerMaps::group_name(int group) const {
    if (group < 0 || group >= XkbNumKbdGroups) return {};
    XkbDescPtr desc = XkbAllocKeyboard();
    if (!desc) return {};
    std::string name;
    if (XkbGetNames(display_, XkbGroupNamesMask, desc) == Success && desc->names &&
        desc->names->groups[group] != None) {
        if (char* n = XGetAtomName(display_, desc->names->groups[group])) {
            name = n;
            XFree(n);
        }
    }
    XkbFreeKeyboard(desc, 0, True);
    return name;
}

void ServerMaps::forget() {
    map_.reset();
    present_.reset();
}

}  // namespace x11
