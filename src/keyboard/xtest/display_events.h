// The events of the XTest sink's own display connection, read in one place:
// each part that watches some of them (the keymaps' notices, the window
// manager's answer, a ping's answer) is handed every event read.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <vector>

#include "base/stop_wait.h"

namespace x11 {

using Clock = std::chrono::steady_clock;

class DisplayEvents {
  public:
    using Handler = std::function<void(const XEvent&)>;

    explicit DisplayEvents(Display* d) : display_(d) {}
    DisplayEvents(const DisplayEvents&) = delete;
    DisplayEvents& operator=(const DisplayEvents&) = delete;

    // Every event read from now on goes to `h` as well.
    void on_event(Handler h) { handlers_.push_back(std::move(h)); }
    // Takes every event queued so far, waiting for none.
    void take_queued();
    // Takes events until `done()` (asked after each), `deadline` or a Stop.
    StopWait::Woke take_until(const std::function<bool()>& done, Clock::time_point deadline,
                              StopWait& stop);

  private:
    void take_one();

    Display* display_;
    std::vector<Handler> handlers_;
};

}  // namespace x11
