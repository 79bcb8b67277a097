#include "keyboard/portal/portal.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/stop_wait.h"
#include "keyboard/desktop/bus.h"
#include "keyboard/layout/keymap_plan.h"
#include "keyboard/layout/layout_chars.h"
#include "keyboard/margins.h"
#include "keyboard/portal/input_method_pace.h"
#include "keyboard/portal/key_pace.h"
#include "keyboard/portal/portal_desktop.h"
#include "keyboard/portal/portal_plan.h"

namespace {

using bus::Message;
using bus::PORTAL;
using bus::PORTAL_PATH;
using bus::Slot;
using BusError = bus::Error;

constexpr const char* REMOTE_DESKTOP = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* SESSION = "org.freedesktop.portal.Session";
constexpr const char* REQUEST = "org.freedesktop.portal.Request";
constexpr std::uint32_t DEVICE_KEYBOARD = 1;
constexpr std::uint32_t PERSIST_UNTIL_REVOKED = 2;
constexpr std::uint32_t RESPONSE_CANCELLED = 1;
constexpr std::uint32_t KEY_PRESSED = 1, KEY_RELEASED = 0;
using namespace margins::portal;

// The token of the last session the desktop agreed to persist: a Start after
// a Stop then needs no second consent. Kept for this run only.
std::mutex g_restore_mutex;
std::string g_restore_token;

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

// The Shell, whose main loop answers a call of ours.
constexpr const char* GNOME_SHELL = "org.gnome.Shell";
constexpr std::uint32_t VOID_SYMBOL = 0xffffff;  // XKB_KEY_VoidSymbol: on no key
constexpr std::uint32_t UNKNOWN_KEY = 240;       // KEY_UNKNOWN: a key that carries no symbol

using Clock = std::chrono::steady_clock;

class Portal final : public PortalKeyboard {
  public:
    Portal(sd_bus* bus, std::unique_ptr<CompositorKeymap> keymap)
        : bus_(bus), keymap_(std::move(keymap)) {}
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
        desktop_.reset();  // its slots, before the bus
        sd_bus_flush_close_unref(bus_);
    }

    Result<void, PortalError> begin(std::stop_token stop) {
        stop_ = stop;
        std::uint32_t version = 0;
        if (auto offered = offers_keyboard(version); !offered) return offered;
        // The consent dialog may stay open for minutes: a Stop ends the wait at once.
        StopWait wake(stop);
        if (auto made = create_session(wake); !made) return made;
        if (auto selected = select_keyboard(wake, version); !selected) return selected;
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
        learn_desktop();
        wake_keyboard(wake, stop);
        warm_input_method();
        return {};
    }

    // Whether the portal offers a keyboard (and its interface's `version`);
    // learns our name on the bus for the paths it makes for us.
    Result<void, PortalError> offers_keyboard(std::uint32_t& version) {
        BusError err;
        std::uint32_t types = 0;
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
        return {};
    }

    // A session, and its Closed signal followed.
    Result<void, PortalError> create_session(StopWait& wake) {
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
        BusError err;
        const int r = sd_bus_match_signal(bus_, &closed_slot_.s, nullptr, session_.c_str(), SESSION,
                                          "Closed", on_closed, &closed_);
        if (r < 0) return fail(PortalError{PortalFailure::failed, err.text(r)});
        return {};
    }

    // The keyboard asked for, kept until the user revokes it where the
    // portal can (the last Start's token then spares the dialog).
    Result<void, PortalError> select_keyboard(StopWait& wake, std::uint32_t version) {
        std::string restore;
        {
            std::lock_guard lock(g_restore_mutex);
            restore = g_restore_token;
        }
        Response selected;
        return request(wake, "SelectDevices", selected, [&](sd_bus_message* m, auto& tok) {
            // Persistence came with version 2 of the interface.
            if (version >= 2 && !restore.empty())
                return sd_bus_message_append(m, "a{sv}", 4, "handle_token", "s", tok.c_str(),
                                             "types", "u", DEVICE_KEYBOARD, "persist_mode", "u",
                                             PERSIST_UNTIL_REVOKED, "restore_token", "s",
                                             restore.c_str());
            if (version >= 2)
                return sd_bus_message_append(m, "a{sv}", 3, "handle_token", "s", tok.c_str(),
                                             "types", "u", DEVICE_KEYBOARD, "persist_mode", "u",
                                             PERSIST_UNTIL_REVOKED);
            return sd_bus_message_append(m, "a{sv}", 2, "handle_token", "s", tok.c_str(), "types",
                                         "u", DEVICE_KEYBOARD);
        });
    }

    std::optional<Refusal> cannot_type(std::span<const Keystroke> keystrokes) override {
        // Asked with no Stop of its own: the session's, which ends the wait.
        const ActiveLayout active = active_layout(stop_);
        for (const Keystroke& k : keystrokes) {
            if (k.kind == Keystroke::Kind::key) continue;
            const auto c = static_cast<char32_t>(k.code);
            if (!active.chars->key(c))
                return Refusal{Refusal::Why::untypable, c,
                               desktop_->layout_with(c, active, *layouts_)};
        }
        return std::nullopt;
    }

    Sent type(std::span<const Keystroke> keystrokes, std::stop_token stop,
              const StillFree& still_free) override {
        const ActiveLayout active = active_layout(stop);
        const PortalKeys how = desktop_->keys_for(active);
        const auto plan = plan_portal_keys(keystrokes, *active.chars, how);
        // Not typed in part: a character the layout lacks stops the whole batch.
        if (!plan) return {0, LAYOUT_LACKS};
        StopWait wait(stop);
        const auto listening = pace_.listen(wait);
        const auto window_took = [&](auto deadline) { return keys_.until_taken(stop, deadline); };
        Sent sent;
        std::optional<std::uint32_t> held;
        // No level's key is left down, however the batch ends.
        const auto let_go = [&](std::string cause) {
            if (held && open()) (void)notify("NotifyKeyboardKeycode", *held, KEY_RELEASED);
            sent.cause = std::move(cause);
            return sent;
        };
        for (const PortalEvent& e : plan.value()) {
            if (stop.stop_requested()) return let_go(STOPPED_CAUSE);
            if (!open()) return let_go("the desktop closed the RemoteDesktop session");
            if (e.kind == PortalEvent::Kind::settle) {
                if (pace_.settle(wait, how == PortalKeys::keysyms_each_settled, window_took) ==
                    StopWait::Woke::stopped)
                    return let_go(STOPPED_CAUSE);
                if (auto refused = still_free ? still_free() : std::nullopt) {
                    sent.refusal = std::move(refused);
                    return let_go("the focus could no longer take keys mid-code");
                }
                continue;
            }
            const auto event = e.modifier  ? KeyPace::Event::level
                               : e.pressed ? KeyPace::Event::press
                                           : KeyPace::Event::release;
            if (!keys_.before_event(wait, stop, event)) return let_go(STOPPED_CAUSE);
            if (pace_.before_key(wait, e, window_took) == StopWait::Woke::stopped)
                return let_go(STOPPED_CAUSE);
            const auto began = Clock::now();
            const std::string failed =
                notify(e.kind == PortalEvent::Kind::keysym ? "NotifyKeyboardKeysym"
                                                           : "NotifyKeyboardKeycode",
                       e.value, e.pressed ? KEY_PRESSED : KEY_RELEASED);
            if (!failed.empty()) return let_go("the desktop refused a key: " + failed);
            pace_.key_sent(Clock::now() - began, e);
            keys_.sent(e.pressed && !e.modifier ? &keystrokes[sent.typed] : nullptr);
            if (e.modifier) held = e.pressed ? std::optional(e.value) : std::nullopt;
            if (e.completes) ++sent.typed;
        }
        return sent;
    }

    bool open() override {
        // Signals that arrived meanwhile (Closed, a setting changed) are
        // taken in without waiting.
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        return !closed_;
    }

    std::string way() const override {
        return "the desktop's RemoteDesktop portal" + pace_.account() + keys_.way();
    }

    void begin_code() override {
        pace_.begin_code();
        keys_.begin_code();
    }

  private:
    // What kind of desktop is behind the portal. Both drop a program that
    // falls behind on its keys, so on both the focused program's reports of
    // what it took set the pace where it gives them.
    void learn_desktop() {
        desktop_ = std::make_unique<PortalDesktop>(bus_);
        pace_ = InputMethodPace(
            desktop_->input_method(), [this](StopWait& w) { return shell_answers(w); },
            [this] { ask_shell(); });
        keys_.listen(bus_);
    }

    // On a seat with no keyboard (a computer whose only keyboard is the phone)
    // Mutter makes one only on the first key, and the programs ask for their
    // keys only once they have seen it: the first code would lose its start.
    // A press of a keysym no key carries makes the keyboard and types nothing.
    void wake_keyboard(StopWait& wake, std::stop_token stop) {
        if (keymap_->has_keyboard(stop) != false) return;
        (void)notify("NotifyKeyboardKeysym", VOID_SYMBOL, KEY_PRESSED);
        (void)notify("NotifyKeyboardKeysym", VOID_SYMBOL, KEY_RELEASED);
        if (keymap_->wait_for_keyboard(Clock::now() + KEYBOARD_APPEARS, stop))
            (void)wake.until(-1, Clock::now() + PROGRAMS_TAKE_KEYBOARD);
    }

    // The first keys after the Shell started keep its input method busy far
    // longer than later ones (measured: 200 ms beside stress-ng): a key that
    // carries nothing (KEY_UNKNOWN) takes that wait before the first code.
    void warm_input_method() {
        if (!desktop_->input_method()) return;
        if (notify("NotifyKeyboardKeycode", UNKNOWN_KEY, KEY_PRESSED).empty())
            (void)notify("NotifyKeyboardKeycode", UNKNOWN_KEY, KEY_RELEASED);
        pace_.key_sent({}, {PortalEvent::Kind::keycode, UNKNOWN_KEY});
    }

    // A call the Shell answers from its main loop (a property of its own).
    StopWait::Woke shell_answers(StopWait& wait) {
        Message call;
        if (sd_bus_message_new_method_call(bus_, &call.m, GNOME_SHELL, "/org/gnome/Shell",
                                           "org.freedesktop.DBus.Properties", "Get") < 0 ||
            sd_bus_message_append(call.m, "ss", GNOME_SHELL, "ShellVersion") < 0)
            return StopWait::Woke::timed_out;
        bool answered = false;
        Slot slot;
        if (sd_bus_call_async(
                bus_, &slot.s, call.m,
                [](sd_bus_message*, void* data, sd_bus_error*) {
                    *static_cast<bool*>(data) = true;
                    return 0;
                },
                &answered, CALL_TIMEOUT.count()) < 0)
            return StopWait::Woke::timed_out;
        switch (
            bus::process_until(bus_, wait, Clock::now() + CALL_TIMEOUT, [&] { return answered; })) {
            case bus::Pumped::stopped:
                return StopWait::Woke::stopped;
            case bus::Pumped::timed_out:
                return StopWait::Woke::timed_out;
            case bus::Pumped::done:
            case bus::Pumped::failed:  // a bus that failed has nothing more to wait for
                break;
        }
        return StopWait::Woke::readable;
    }

    // The same call, sent and not waited for (its answer is taken in, and
    // dropped, as the bus is processed).
    void ask_shell() {
        Message call;
        if (sd_bus_message_new_method_call(bus_, &call.m, GNOME_SHELL, "/org/gnome/Shell",
                                           "org.freedesktop.DBus.Properties", "Get") < 0 ||
            sd_bus_message_append(call.m, "ss", GNOME_SHELL, "ShellVersion") < 0)
            return;
        (void)sd_bus_call_async(bus_, nullptr, call.m, nullptr, nullptr, CALL_TIMEOUT.count());
        (void)sd_bus_flush(bus_);
    }

    // What the desktop types now, checked again before each code since the
    // user may switch layouts between scans and add or remove them.
    ActiveLayout active_layout(std::stop_token stop) {
        (void)open();  // a setting that changed
        const std::string& text = keymap_->now(std::move(stop));
        if (!layouts_ || text != layouts_text_) {
            layouts_text_ = text;
            layouts_ = std::make_unique<KeymapLayouts>(layouts_text_);
        }
        return desktop_->active(*layouts_);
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
            const StopWait::Woke woke =
                wake.until(sd_bus_get_fd(bus_), StopWait::Clock::time_point::max(),
                           static_cast<short>(sd_bus_get_events(bus_)));
            if (woke == StopWait::Woke::stopped)
                return fail(PortalError{PortalFailure::stopped, "stopped"});
            // Waited for with no deadline: a wait that fails would spin.
            if (woke == StopWait::Woke::failed)
                return fail(
                    PortalError{PortalFailure::failed, "the session bus cannot be waited on"});
        }
        if (out.code == RESPONSE_CANCELLED)
            return fail(PortalError{PortalFailure::denied, "the user did not allow it"});
        if (out.code != 0)
            return fail(PortalError{PortalFailure::denied, std::string(method) + " was refused"});
        return {};
    }

    // The desktop's error in its words, or nothing when it took the key.
    // Each key event waits for its answer (about 1.8 ms on KDE): the portal
    // takes calls in on a pool of threads, and calls sent without waiting
    // reached the desktop out of order (a key's release before its press).
    std::string notify(const char* method, std::uint32_t value, std::uint32_t state) {
        BusError err;
        Message reply;
        const int r =
            sd_bus_call_method(bus_, PORTAL, PORTAL_PATH, REMOTE_DESKTOP, method, &err.e, &reply.m,
                               "oa{sv}iu", session_.c_str(), 0, static_cast<int>(value), state);
        return r >= 0 ? std::string() : err.text(r);
    }

    sd_bus* bus_;
    std::unique_ptr<CompositorKeymap> keymap_;
    // The keymap last seen and its layouts.
    std::string layouts_text_;
    std::unique_ptr<KeymapLayouts> layouts_;
    std::unique_ptr<PortalDesktop> desktop_;
    InputMethodPace pace_;
    KeyPace keys_;
    std::string sender_, session_;
    unsigned tokens_ = 0;
    Slot closed_slot_;
    std::atomic<bool> closed_{false};
    // The session's Stop, for the waits of calls that bring none of their own.
    std::stop_token stop_;
};

}  // namespace

Result<std::unique_ptr<PortalKeyboard>, PortalError> PortalKeyboard::start(
    std::stop_token stop, std::unique_ptr<CompositorKeymap> keymap) {
    sd_bus* bus = nullptr;
    const int r = sd_bus_open_user(&bus);
    if (r < 0)
        return fail(PortalError{PortalFailure::missing,
                                std::string("no session bus: ") + std::strerror(-r)});
    // The portal answers each call at once (consent comes later, as a signal,
    // and a Stop ends that wait): a portal that does not is not waited for
    // longer than this, so that Stop and exit stay quick.
    (void)sd_bus_set_method_call_timeout(bus, CALL_TIMEOUT.count());
    auto portal = std::make_unique<Portal>(bus, std::move(keymap));
    if (auto begun = portal->begin(std::move(stop)); !begun) return fail(begun.error());
    return std::unique_ptr<PortalKeyboard>(std::move(portal));
}
