#include "keyboard/xtest/display_events.h"

namespace x11 {

void DisplayEvents::take_one() {
    XEvent e;
    XNextEvent(display_, &e);
    for (const Handler& h : handlers_) h(e);
}

void DisplayEvents::take_queued() {
    while (XPending(display_)) take_one();
}

StopWait::Woke DisplayEvents::take_until(const std::function<bool()>& done,
                                         Clock::time_point deadline, StopWait& stop) {
    for (;;) {
        while (!done() && XPending(display_)) take_one();
        if (done()) return StopWait::Woke::readable;
        const StopWait::Woke woke = stop.until(ConnectionNumber(display_), deadline);
        if (woke != StopWait::Woke::readable) return woke;
    }
}

}  // namespace x11
