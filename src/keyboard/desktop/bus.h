// Owners for sd-bus's references, the names of the desktop portal, and the one
// loop that waits for a bus's messages, for the code that talks to the
// desktop's services over D-Bus.
#pragma once

#include <systemd/sd-bus.h>

#include <cstring>
#include <functional>
#include <string>

#include "base/stop_wait.h"

namespace bus {

inline constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
inline constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
// The portal's words are kept short in the status line.
inline constexpr std::size_t MAX_MESSAGE = 120;

struct Error {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    Error() = default;
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    ~Error() { sd_bus_error_free(&e); }
    std::string text(int r) const {
        std::string s = e.message ? e.message : std::strerror(-r);
        return s.size() > MAX_MESSAGE ? s.substr(0, MAX_MESSAGE) : s;
    }
};

struct Message {
    sd_bus_message* m = nullptr;
    Message() = default;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    ~Message() { sd_bus_message_unref(m); }
};

struct Slot {
    sd_bus_slot* s = nullptr;
    Slot() = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { sd_bus_slot_unref(s); }
};

// How process_until() ended.
enum class Pumped {
    done,       // `done()` held
    timed_out,  // the deadline passed first
    stopped,    // the wait's Stop came
    failed,     // the bus failed (`error` holds sd-bus's negative errno) or could not be waited on
};

// Handles `bus`'s messages (answers, signals, filters) until `done()` holds
// after one, `deadline` passes, the Stop of `wait` comes or the bus fails.
// Waits on the bus's descriptor in between, never in slices.
Pumped process_until(sd_bus* bus, StopWait& wait, StopWait::Clock::time_point deadline,
                     const std::function<bool()>& done, int* error = nullptr);

}  // namespace bus
