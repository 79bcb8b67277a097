#include "keyboard/desktop/bus.h"

namespace bus {

Pumped process_until(sd_bus* bus, StopWait& wait, StopWait::Clock::time_point deadline,
                     const std::function<bool()>& done, int* error) {
    for (;;) {
        if (done()) return Pumped::done;
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            if (error) *error = r;
            return Pumped::failed;
        }
        if (r > 0) continue;  // more may be queued: handled before any wait
        if (done()) return Pumped::done;
        const int fd = sd_bus_get_fd(bus);
        const int events = sd_bus_get_events(bus);
        if (fd < 0 || events < 0) {
            if (error) *error = fd < 0 ? fd : events;
            return Pumped::failed;
        }
        switch (wait.until(fd, deadline, static_cast<short>(events))) {
            case StopWait::Woke::readable:
                break;
            case StopWait::Woke::stopped:
                return Pumped::stopped;
            case StopWait::Woke::timed_out:
                return Pumped::timed_out;
            case StopWait::Woke::failed:
                return Pumped::failed;
        }
    }
}

}  // namespace bus
