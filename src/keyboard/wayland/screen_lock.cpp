#include "keyboard/wayland/screen_lock.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <optional>

#include "keyboard/stop_wait.h"

namespace {

using namespace std::chrono_literals;

// GetActive answers at once from the desktop's own state; past this the
// service is taken for hung, and the code is not typed on a guess.
constexpr auto ANSWER_TIMEOUT = 1s;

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

struct Reply {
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
    if (sd_bus_message_read(m, "b", &active) >= 0) reply->active = active != 0;
    return 0;
}

class BusScreenLock final : public ScreenLock {
  public:
    explicit BusScreenLock(sd_bus* bus) : bus_(bus) {}
    ~BusScreenLock() override { sd_bus_flush_close_unref(bus_); }
    BusScreenLock(const BusScreenLock&) = delete;
    BusScreenLock& operator=(const BusScreenLock&) = delete;

    State ask(std::stop_token stop) override {
        StopWait wait(std::move(stop));
        for (const Service& s : SERVICES) {
            const std::optional<Reply> reply = call(s, wait);
            if (!reply || (!reply->absent && !reply->active)) return State::no_answer;
            if (reply->absent || !reply->active) continue;
            return *reply->active ? State::locked : State::unlocked;
        }
        return State::unlocked;
    }

  private:
    // The service's reply, or nothing when it did not come in time.
    std::optional<Reply> call(const Service& s, StopWait& wait) {
        sd_bus_message* m = nullptr;
        if (sd_bus_message_new_method_call(bus_, &m, s.name, s.path, s.interface, "GetActive") < 0)
            return std::nullopt;
        // A desktop that does not run the service is not made to start one.
        (void)sd_bus_message_set_auto_start(m, 0);
        Reply reply;
        sd_bus_slot* slot = nullptr;
        const int r = sd_bus_call_async(bus_, &slot, m, on_reply, &reply,
                                        std::chrono::microseconds(ANSWER_TIMEOUT).count());
        sd_bus_message_unref(m);
        if (r < 0) return std::nullopt;
        const auto deadline = StopWait::Clock::now() + ANSWER_TIMEOUT;
        bool answered = false;
        for (;;) {
            const int processed = sd_bus_process(bus_, nullptr);
            if (processed < 0 || reply.arrived) {
                answered = reply.arrived;
                break;
            }
            if (processed > 0) continue;
            const int fd = sd_bus_get_fd(bus_);
            const int events = sd_bus_get_events(bus_);
            if (fd < 0 || events < 0) break;
            if (wait.until(fd, deadline, static_cast<short>(events)) != StopWait::Woke::readable)
                break;
        }
        // Unanswered, the call is dropped with its slot: no reply comes to
        // `reply` once it is gone.
        sd_bus_slot_unref(slot);
        if (!answered) return std::nullopt;
        return reply;
    }

    sd_bus* bus_;
};

}  // namespace

std::unique_ptr<ScreenLock> ScreenLock::open() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return nullptr;
    return std::make_unique<BusScreenLock>(bus);
}
