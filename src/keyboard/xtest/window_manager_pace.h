// Keeps the window manager, where there is one that answers
// _NET_REQUEST_FRAME_EXTENTS, from falling behind the map changes: each makes
// a window manager re-read the map and grab its keys again, and one that
// falls behind holds every click on the desktop (the receiver's Stop and close
// buttons included) until it has caught up. It is asked after each change of
// the map and answers in order, so its answer before the next change keeps it
// at most one change behind.
#pragma once

#include <X11/Xlib.h>

#include "base/stop_wait.h"
#include "keyboard/xtest/display_events.h"

namespace x11 {

class WindowManagerPace {
  public:
    WindowManagerPace(Display* d, DisplayEvents& events, StopWait& stop);
    ~WindowManagerPace();
    WindowManagerPace(const WindowManagerPace&) = delete;
    WindowManagerPace& operator=(const WindowManagerPace&) = delete;

    // After a change of the map: asks the window manager a question it
    // answers once it has taken the change in.
    void ask();
    // Before the next change: waits for that answer, adding the time to
    // `waited`, as long as the window manager runs (up to its patience).
    // False only when told to stop while waiting.
    bool caught_up(Clock::duration& waited);
    // Before the display closes: the window it is asked about goes.
    void close();

  private:
    Display* display_;
    DisplayEvents& events_;
    StopWait& stop_;
    Window root_;
    Atom net_request_frame_extents_ = 0, net_frame_extents_ = 0;
    // Selects the end of the running window manager's check window; false
    // where none runs.
    bool watch();

    Window probe_ = 0;  // unmapped, ours: what the window manager is asked about
    bool pending_ = false;
    Window watched_ = 0;  // the window manager's check window, its end selected
    bool gone_ = false;   // its DestroyNotify came
    Clock::time_point asked_{};
};

}  // namespace x11
