#include "keyboard/desktop/screen_lock.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <optional>
#include <span>

#include "base/stop_wait.h"
#include "keyboard/desktop/bus.h"
#include "keyboard/margins.h"

namespace {

using namespace std::chrono_literals;

using margins::screen_lock::ANSWER_TIMEOUT;

struct Service {
    const char *name, *path, *interface;
};
// GNOME Shell's first: GNOME may also run a freedesktop screensaver proxy that
// knows nothing of the lock. The Shell serves its lock screen under a name of
// its own; org.gnome.ScreenSaver is a helper that relays to it, started only
// when someone asks for it (and not by us), and absent where it is not
// installed.
constexpr Service SERVICES[] = {
    {"org.gnome.Shell.ScreenShield", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
};

// logind's word, where a locker tells it (light-locker, which hands the
// screen to the greeter on another console, and GNOME do): the LockedHint of
// the session the receiver runs in, on the system bus.
constexpr const char* LOGIND = "org.freedesktop.login1";
constexpr const char* OWN_SESSION = "/org/freedesktop/login1/session/auto";

struct Reply {
    bool variant = false;  // the value comes in a variant (a property's)
    bool arrived = false;
    // The service does not tell: not on the bus, without the method, or it
    // answered with an error (but not with silence).
    bool absent = false;
    std::optional<bool> active;
};

int on_reply(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* reply = static_cast<Reply*>(data);
    reply->arrived = true;
    if (sd_bus_message_is_method_error(m, nullptr)) {
        const sd_bus_error* e = sd_bus_message_get_error(m);
        reply->absent =
            !e || !sd_bus_error_has_names(e, SD_BUS_ERROR_NO_REPLY, SD_BUS_ERROR_TIMEOUT);
        return 0;
    }
    int active = 0;
    if (reply->variant && sd_bus_message_enter_container(m, 'v', "b") < 0) {
        reply->absent = true;
        return 0;
    }
    if (sd_bus_message_read(m, "b", &active) >= 0) reply->active = active != 0;
    return 0;
}

class BusScreenLock final : public ScreenLock {
  public:
    BusScreenLock(sd_bus* bus, sd_bus* system) : bus_(bus), system_(system) {}
    ~BusScreenLock() override {
        if (bus_) sd_bus_flush_close_unref(bus_);
        if (system_) sd_bus_flush_close_unref(system_);
    }
    BusScreenLock(const BusScreenLock&) = delete;
    BusScreenLock& operator=(const BusScreenLock&) = delete;

    State ask(std::stop_token stop) override {
        StopWait wait(std::move(stop));
        std::optional<bool> session_says;
        for (const Service& s : bus_ ? std::span(SERVICES) : std::span<const Service>()) {
            sd_bus_message* m = nullptr;
            if (sd_bus_message_new_method_call(bus_, &m, s.name, s.path, s.interface, "GetActive") <
                0)
                return State::no_answer;
            const std::optional<Reply> reply = call(bus_, m, false, wait);
            if (!reply || (!reply->absent && !reply->active)) return State::no_answer;
            if (reply->absent || !reply->active) continue;
            session_says = reply->active;
            break;
        }
        if (session_says == true) return State::locked;
        if (system_) {
            sd_bus_message* m = nullptr;
            if (sd_bus_message_new_method_call(system_, &m, LOGIND, OWN_SESSION,
                                               "org.freedesktop.DBus.Properties", "Get") < 0 ||
                sd_bus_message_append(m, "ss", "org.freedesktop.login1.Session", "LockedHint") <
                    0) {
                sd_bus_message_unref(m);
                return State::no_answer;
            }
            const std::optional<Reply> reply = call(system_, m, true, wait);
            if (!reply || (!reply->absent && !reply->active)) return State::no_answer;
            if (reply->active == true) return State::locked;
        }
        return State::unlocked;
    }

  private:
    // The reply to `m` (taken over), or nothing when it did not come in time.
    std::optional<Reply> call(sd_bus* bus, sd_bus_message* m, bool variant, StopWait& wait) {
        // A desktop that does not run the service is not made to start one.
        (void)sd_bus_message_set_auto_start(m, 0);
        Reply reply;
        reply.variant = variant;
        sd_bus_slot* slot = nullptr;
        const int r = sd_bus_call_async(bus, &slot, m, on_reply, &reply,
                                        std::chrono::microseconds(ANSWER_TIMEOUT).count());
        sd_bus_message_unref(m);
        if (r < 0) return std::nullopt;
        const bool answered =
            bus::process_until(bus, wait, StopWait::Clock::now() + ANSWER_TIMEOUT,
                               [&] { return reply.arrived; }) == bus::Pumped::done;
        // Unanswered, the call is dropped with its slot: no reply comes to
        // `reply` once it is gone.
        sd_bus_slot_unref(slot);
        if (!answered) return std::nullopt;
        return reply;
    }

    sd_bus* bus_;     // the session's, or none
    sd_bus* system_;  // the system's, or none
};

}  // namespace

std::unique_ptr<ScreenLock> ScreenLock::open() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) bus = nullptr;
    sd_bus* system = nullptr;
    if (sd_bus_open_system(&system) < 0) system = nullptr;
    if (!bus && !system) return nullptr;
    return std::make_unique<BusScreenLock>(bus, system);
}
