#include "keyboard/wayland/portal.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>

#include "keyboard/keysyms.h"
#include "keyboard/stop_wait.h"

namespace {

constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* REMOTE_DESKTOP = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* SESSION = "org.freedesktop.portal.Session";
constexpr const char* REQUEST = "org.freedesktop.portal.Request";
// Where KDE's compositor tells the active keyboard layout.
constexpr const char* KDE_KEYBOARD = "org.kde.keyboard";
constexpr const char* KDE_LAYOUTS_PATH = "/Layouts";
constexpr const char* KDE_LAYOUTS = "org.kde.KeyboardLayouts";
constexpr std::uint32_t DEVICE_KEYBOARD = 1;
constexpr std::uint32_t PERSIST_UNTIL_REVOKED = 2;
constexpr std::uint32_t RESPONSE_CANCELLED = 1;
constexpr std::uint32_t KEY_PRESSED = 1, KEY_RELEASED = 0;
constexpr std::uint64_t CALL_TIMEOUT_USEC = 2'000'000;
// The portal's words are kept short in the status line.
constexpr std::size_t MAX_MESSAGE = 120;

// The token of the last session the desktop agreed to persist: a Start after
// a Stop then needs no second consent. Kept for this run only.
std::mutex g_restore_mutex;
std::string g_restore_token;

struct BusError {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~BusError() { sd_bus_error_free(&e); }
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

// What a Request's Response signal carried.
struct Response {
    bool arrived = false;
    std::uint32_t code = 0;
    std::string session_handle, restore_token;
    std::uint32_t devices = 0;
};

// Reads the a{sv} of a Response's results for the few keys used here.
int read_results(sd_bus_message* m, Response& out) {
    int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
        const std::string k = key;
        if (k == "session_handle" || k == "restore_token") {
            const char* value = nullptr;
            if ((r = sd_bus_message_read(m, "v", "s", &value)) < 0) return r;
            (k == "session_handle" ? out.session_handle : out.restore_token) = value;
        } else if (k == "devices") {
            if ((r = sd_bus_message_read(m, "v", "u", &out.devices)) < 0) return r;
        } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
            return r;
        }
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

int on_response(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* out = static_cast<Response*>(data);
    if (sd_bus_message_read(m, "u", &out->code) >= 0) (void)read_results(m, *out);
    out->arrived = true;
    return 0;
}

int on_closed(sd_bus_message*, void* data, sd_bus_error*) {
    static_cast<std::atomic<bool>*>(data)->store(true);
    return 0;
}

constexpr const char* LAYOUT_LACKS = "a character the active layout lacks";

class Portal final : public PortalKeyboard {
  public:
    Portal(sd_bus* bus, std::string keymap)
        : bus_(bus), keymap_(std::move(keymap)), every_layout_(LayoutChars::of_keymap(keymap_)) {}
    ~Portal() override {
        if (!session_.empty() && !closed_) {
            // Closed without waiting for an answer, so that exit stays quick.
            sd_bus_message* m = nullptr;
            if (sd_bus_message_new_method_call(bus_, &m, PORTAL, session_.c_str(), SESSION,
                                               "Close") >= 0) {
                (void)sd_bus_message_set_expect_reply(m, 0);
                (void)sd_bus_send(bus_, m, nullptr);
                sd_bus_message_unref(m);
            }
        }
        closed_slot_.s = sd_bus_slot_unref(closed_slot_.s);
        sd_bus_flush_close_unref(bus_);
    }

    Result<void, PortalError> begin(std::stop_token stop) {
        BusError err;
        std::uint32_t version = 0, types = 0;
        int r = sd_bus_get_property_trivial(bus_, PORTAL, PORTAL_PATH, REMOTE_DESKTOP, "version",
                                            &err.e, 'u', &version);
        if (r < 0) return fail(PortalError{PortalFailure::missing, err.text(r)});
        r = sd_bus_get_property_trivial(bus_, PORTAL, PORTAL_PATH, REMOTE_DESKTOP,
                                        "AvailableDeviceTypes", &err.e, 'u', &types);
        if (r < 0) return fail(PortalError{PortalFailure::missing, err.text(r)});
        if (!(types & DEVICE_KEYBOARD))
            return fail(PortalError{PortalFailure::missing, "no keyboard offered"});
        const char* unique = nullptr;
        if ((r = sd_bus_get_unique_name(bus_, &unique)) < 0)
            return fail(PortalError{PortalFailure::failed, err.text(r)});
        // ":1.42" becomes "1_42" in the paths the portal makes for us.
        for (const char* c = unique + 1; *c; ++c) sender_ += *c == '.' ? '_' : *c;

        // The consent dialog may stay open for minutes: a Stop ends the wait at once.
        StopWait wake(stop);
        Response created;
        if (auto r2 = request(wake, "CreateSession", created,
                              [&](sd_bus_message* m, auto& tok) {
                                  return sd_bus_message_append(m, "a{sv}", 2, "handle_token", "s",
                                                               tok.c_str(), "session_handle_token",
                                                               "s", tok.c_str());
                              });
            !r2)
            return r2;
        if (created.session_handle.empty())
            return fail(PortalError{PortalFailure::failed, "no session handle"});
        session_ = created.session_handle;
        r = sd_bus_match_signal(bus_, &closed_slot_.s, nullptr, session_.c_str(), SESSION, "Closed",
                                on_closed, &closed_);
        if (r < 0) return fail(PortalError{PortalFailure::failed, err.text(r)});

        std::string restore;
        {
            std::lock_guard lock(g_restore_mutex);
            restore = g_restore_token;
        }
        Response selected;
        if (auto r2 = request(
                wake, "SelectDevices", selected,
                [&](sd_bus_message* m, auto& tok) {
                    // Persistence came with version 2 of the interface.
                    if (version >= 2 && !restore.empty())
                        return sd_bus_message_append(m, "a{sv}", 4, "handle_token", "s",
                                                     tok.c_str(), "types", "u", DEVICE_KEYBOARD,
                                                     "persist_mode", "u", PERSIST_UNTIL_REVOKED,
                                                     "restore_token", "s", restore.c_str());
                    if (version >= 2)
                        return sd_bus_message_append(m, "a{sv}", 3, "handle_token", "s",
                                                     tok.c_str(), "types", "u", DEVICE_KEYBOARD,
                                                     "persist_mode", "u", PERSIST_UNTIL_REVOKED);
                    return sd_bus_message_append(m, "a{sv}", 2, "handle_token", "s", tok.c_str(),
                                                 "types", "u", DEVICE_KEYBOARD);
                });
            !r2)
            return r2;

        Response started;
        if (auto r2 = request(wake, "Start", started,
                              [&](sd_bus_message* m, auto& tok) {
                                  // No parent window: ours is an X11 window the portal cannot name.
                                  return sd_bus_message_append(m, "sa{sv}", "", 1, "handle_token",
                                                               "s", tok.c_str());
                              });
            !r2)
            return r2;
        if (!(started.devices & DEVICE_KEYBOARD))
            return fail(PortalError{PortalFailure::denied, "no keyboard granted"});
        if (!started.restore_token.empty()) {
            std::lock_guard lock(g_restore_mutex);
            g_restore_token = started.restore_token;
        }
        return {};
    }

    std::optional<char32_t> cannot_type(std::span<const Keystroke> keystrokes) const override {
        const LayoutChars& layout = active_layout();
        for (const Keystroke& k : keystrokes) {
            if (k.kind == Keystroke::Kind::key) continue;
            if (!layout.keysym(k.code)) return static_cast<char32_t>(k.code);
        }
        return std::nullopt;
    }

    Sent type(std::span<const Keystroke> keystrokes, std::stop_token stop) override {
        // Not typed in part: a character the layout lacks stops the whole batch.
        if (cannot_type(keystrokes)) return {0, LAYOUT_LACKS};
        const LayoutChars& layout = active_layout();
        Sent sent;
        for (const Keystroke& k : keystrokes) {
            if (stop.stop_requested()) return {sent.typed, STOPPED_CAUSE};
            if (!open()) return {sent.typed, "the desktop closed the RemoteDesktop session"};
            std::string failed;
            if (k.kind == Keystroke::Kind::key) {
                // Named keys go as keys, not keysyms.
                const int code = static_cast<int>(input_code_of_named_key(k.named()));
                failed = notify("NotifyKeyboardKeycode", code, KEY_PRESSED);
                if (failed.empty()) failed = notify("NotifyKeyboardKeycode", code, KEY_RELEASED);
            } else {
                const auto found = layout.keysym(k.code);
                // The user switched layouts since the check.
                if (!found) return {sent.typed, LAYOUT_LACKS};
                const int sym = static_cast<int>(*found);
                failed = notify("NotifyKeyboardKeysym", sym, KEY_PRESSED);
                if (failed.empty()) failed = notify("NotifyKeyboardKeysym", sym, KEY_RELEASED);
            }
            if (!failed.empty()) return {sent.typed, "the desktop refused a key: " + failed};
            ++sent.typed;
        }
        return sent;
    }

    bool open() override {
        // Signals that arrived meanwhile (Closed) are taken in without waiting.
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        return !closed_;
    }

  private:
    // What the desktop types now. KDE tells its active layout (KWin serves
    // org.kde.keyboard), asked before each code since the user may switch
    // between scans. KWin 5.27 finds a keysym's key on the first layout only
    // (measured: with "us,ru" Cyrillic arrives as nothing while Russian is
    // active, with "ru,us" Latin does while English is), so only while the
    // first layout is active does it type that layout's own characters; with
    // another active, and where nothing tells, what every layout has counts.
    const LayoutChars& active_layout() const {
        BusError err;
        Message reply;
        std::uint32_t index = 1;
        if (sd_bus_call_method(bus_, KDE_KEYBOARD, KDE_LAYOUTS_PATH, KDE_LAYOUTS, "getLayout",
                               &err.e, &reply.m, "") < 0 ||
            sd_bus_message_read(reply.m, "u", &index) < 0 || index != 0)
            return every_layout_;
        if (!first_layout_) first_layout_ = LayoutChars::of_keymap(keymap_, 0);
        return first_layout_->empty() ? every_layout_ : *first_layout_;
    }

    // Calls a RemoteDesktop method that answers through a Request object and
    // waits for its Response. `append` adds the arguments after the session
    // handle (none for CreateSession).
    template <typename Append>
    Result<void, PortalError> request(StopWait& wake, const char* method, Response& out,
                                      Append append) {
        const std::string token = "receiver" + std::to_string(++tokens_);
        const std::string path = std::string(PORTAL_PATH) + "/request/" + sender_ + "/" + token;
        BusError err;
        // Subscribed before the call, so that an answer given at once is not missed.
        Slot slot;
        int r = sd_bus_match_signal(bus_, &slot.s, nullptr, path.c_str(), REQUEST, "Response",
                                    on_response, &out);
        if (r < 0) return fail(PortalError{PortalFailure::failed, err.text(r)});
        Message call, reply;
        r = sd_bus_message_new_method_call(bus_, &call.m, PORTAL, PORTAL_PATH, REMOTE_DESKTOP,
                                           method);
        if (r >= 0 && !session_.empty()) r = sd_bus_message_append(call.m, "o", session_.c_str());
        if (r >= 0) r = append(call.m, token);
        if (r >= 0) r = sd_bus_call(bus_, call.m, 0, &err.e, &reply.m);
        if (r < 0) return fail(PortalError{PortalFailure::failed, err.text(r)});
        while (!out.arrived) {
            r = sd_bus_process(bus_, nullptr);
            if (r < 0) return fail(PortalError{PortalFailure::failed, err.text(r)});
            if (r > 0) continue;
            if (closed_) return fail(PortalError{PortalFailure::denied, "the session was closed"});
            if (wake.until(sd_bus_get_fd(bus_), StopWait::Clock::time_point::max(),
                           static_cast<short>(sd_bus_get_events(bus_))) == StopWait::Woke::stopped)
                return fail(PortalError{PortalFailure::stopped, "stopped"});
        }
        if (out.code == RESPONSE_CANCELLED)
            return fail(PortalError{PortalFailure::denied, "the user did not allow it"});
        if (out.code != 0)
            return fail(PortalError{PortalFailure::denied, std::string(method) + " was refused"});
        return {};
    }

    // The desktop's error in its words, or nothing when it took the key.
    std::string notify(const char* method, int value, std::uint32_t state) {
        BusError err;
        Message reply;
        const int r = sd_bus_call_method(bus_, PORTAL, PORTAL_PATH, REMOTE_DESKTOP, method, &err.e,
                                         &reply.m, "oa{sv}iu", session_.c_str(), 0, value, state);
        return r >= 0 ? std::string() : err.text(r);
    }

    sd_bus* bus_;
    std::string keymap_;
    LayoutChars every_layout_;
    // What the first layout types, worked out when the desktop first names it.
    mutable std::optional<LayoutChars> first_layout_;
    std::string sender_, session_;
    unsigned tokens_ = 0;
    Slot closed_slot_;
    std::atomic<bool> closed_{false};
};

}  // namespace

Result<std::unique_ptr<PortalKeyboard>, PortalError> PortalKeyboard::start(std::stop_token stop,
                                                                           std::string keymap) {
    sd_bus* bus = nullptr;
    const int r = sd_bus_open_user(&bus);
    if (r < 0)
        return fail(PortalError{PortalFailure::missing,
                                std::string("no session bus: ") + std::strerror(-r)});
    // The portal answers each call at once (consent comes later, as a signal,
    // and a Stop ends that wait): a portal that does not is not waited for
    // longer than this, so that Stop and exit stay quick.
    (void)sd_bus_set_method_call_timeout(bus, CALL_TIMEOUT_USEC);
    auto portal = std::make_unique<Portal>(bus, std::move(keymap));
    if (auto begun = portal->begin(std::move(stop)); !begun) return fail(begun.error());
    return std::unique_ptr<PortalKeyboard>(std::move(portal));
}
