// The server's keyboard maps and state as the key planner needs them before a
// batch: read again only after the server told of a change (reading them
// costs four round trips and most of a code's time), the state read again
// only for a batch that does not continue the one before, and where the map
// types each keystroke under that state's locks and group. It owns the
// planner of the spare keycodes, which the maps are reconciled with.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <optional>
#include <string>

#include "keyboard/xtest/display_events.h"
#include "keyboard/xtest/key_plan.h"
#include "keyboard/xtest/keymap_watch.h"
#include "keyboard/xtest/target_ack.h"

namespace x11 {

class ServerMaps {
  public:
    // Watches the maps from here on and sets the spare keycodes up, with the
    // target's marker keys set aside.
    ServerMaps(Display* d, KeymapWatch& keymaps, TargetAck& target);
    ServerMaps(const ServerMaps&) = delete;
    ServerMaps& operator=(const ServerMaps&) = delete;

    // A layout loaded since the last batch, in either map, or our own
    // bindings. Whether they were read.
    bool read_if_changed();
    // The state, as read now or (for a batch within NEXT_BATCH of
    // `last_sync`, the end of the one before) as that one read it: the user
    // has had no time to change it, and the round trip would hold a code's
    // Enter up behind the code's keys.
    XkbStateRec state(Clock::time_point last_sync);
    // Where the user's map types each keystroke, with the state's locks and group.
    const Index& index_for(const XkbStateRec& state);
    // The name the layout of a group goes by ("Russian"), empty if unknown.
    std::string group_name(int group) const;
    // The maps are read again before the next batch: a plan cut short may
    // have left bindings the planner counted on unwritten.
    void forget();
    SparePlanner& planner() { return planner_; }

  private:
    // The two maps a press may be read with (one, where the server has no
    // XTEST device of its own).
    struct Maps {
        Keymap xtest, core;
    };
    Maps read_maps() const;

    Display* display_;
    KeymapWatch& keymaps_;
    int xtest_device_ = XkbUseCoreKbd;  // the keyboard XTest presses come from
    SparePlanner planner_{{}};
    // The map as last read and where it types each keystroke, for the locks
    // and group it was worked out for.
    std::optional<Keymap> map_;
    std::optional<Index> present_;
    unsigned present_locked_ = 0;
    int present_group_ = 0;
    bool maps_fresh_ = false;       // read since the state was last read
    Clock::time_point state_at_{};  // when last_state_ was read
    XkbStateRec last_state_{};      // as the last batch read it
};

}  // namespace x11
