// Whether the server has told of a change to the keyboards' maps (a layout
// loaded, another program's binding, ours), so that the maps are read again
// only after one: reading them costs four round trips.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <span>

#include "keyboard/xtest/display_events.h"

namespace x11 {

class KeymapWatch {
  public:
    KeymapWatch(Display* d, DisplayEvents& events);
    KeymapWatch(const KeymapWatch&) = delete;
    KeymapWatch& operator=(const KeymapWatch&) = delete;

    // Watches these keyboards (XKB device ids) from now on.
    void watch(std::span<const int> devices);
    // A change told since the last call, or since they were first watched?
    // Reads the notices queued so far, waiting for none; every change before
    // the last round trip has been told by then.
    bool changed();
    // How many notices have been read so far.
    std::uint64_t notices() const { return notices_; }

  private:
    Display* display_;
    DisplayEvents& events_;
    int xkb_event_ = -1;   // the XKB extension's event code
    bool changed_ = true;  // until first read
    std::uint64_t notices_ = 0;
};

}  // namespace x11
