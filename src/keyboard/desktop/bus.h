// Owners for sd-bus's references, and the names of the desktop portal, for
// the code that talks to the portal on the session bus.
#pragma once

#include <systemd/sd-bus.h>

#include <cstring>
#include <string>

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

}  // namespace bus
