// Typing on X11 through XTest, following the plans of key_plan.h.
//
// Characters on the user's map are pressed on their own keys, in the group that
// holds them: the group is locked for the key and given back after the batch
// (a key event carries its group and modifiers, so this is race-free). The rest
// go through spare keycodes. A `confirm` is a _NET_WM_PING round trip through the
// focused top-level window: GTK, Qt, Chromium and GLFW answer it only after the
// events queued before it, which proves both that earlier presses were read and
// that a new binding is known. A target that answers no ping (xterm and other
// plain Xlib programs, which reload their map when they read the change) gets a
// wait that grows with the latency seen on the display instead.
#include "keyboard/x11/sink_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "keyboard/input_sink.h"
#include "keyboard/x11/key_plan.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The least wait for a target that answers no ping; grows with the slowest
// round trip seen on the display. A guess, not an answer: 100 ms let xterm
// read a press after its keycode had been re-bound in about one run in five
// of 50 generated lines with two typing tests and `stress-ng --cpu 4` sharing
// two cores (xterm reloads the whole map for every change); 250 ms passed.
constexpr auto FALLBACK_WAIT = 250ms;
constexpr auto FALLBACK_WAIT_MAX = 2000ms;
constexpr int FALLBACK_RTT_FACTOR = 20;
// A target that has not answered a ping by then is taken for one that never does.
constexpr auto PING_TIMEOUT = 5s;
// Stop and exit are looked at least this often while waiting.
constexpr auto POLL_SLICE = 20ms;
// ... and every so many key presses while typing.
constexpr std::size_t PRESSES_PER_CHECK = 16;

// Xlib has one error handler for the whole process. The sink's requests may
// fail harmlessly (a target window closes during a ping), and the default
// handler would end the program: errors on a sink's own connection are
// ignored, every other connection's go to the handler that was there before
// (the window's toolkit sets and restores its own around its calls). Installed
// once, from the thread that asks for the opener, before any sink exists.
constexpr std::size_t MAX_SINK_DISPLAYS = 8;
std::array<std::atomic<Display*>, MAX_SINK_DISPLAYS> g_sink_displays{};
XErrorHandler g_previous_handler = nullptr;

int on_x_error(Display* d, XErrorEvent* e) {
    for (const auto& slot : g_sink_displays)
        if (slot.load() == d) return 0;
    return g_previous_handler ? g_previous_handler(d, e) : 0;
}

void install_error_handler() {
    static std::once_flag once;
    std::call_once(once, [] { g_previous_handler = XSetErrorHandler(on_x_error); });
}

// Whether the display could be marked as a sink's (a slot was free).
bool mark_sink_display(Display* d) {
    for (auto& slot : g_sink_displays) {
        Display* none = nullptr;
        if (slot.compare_exchange_strong(none, d)) return true;
    }
    return false;
}

void unmark_sink_display(Display* d) {
    for (auto& slot : g_sink_displays) {
        Display* mine = d;
        slot.compare_exchange_strong(mine, nullptr);
    }
}

keyplan::Keymap read_keymap(Display* d) {
    keyplan::Keymap out;
    XkbDescPtr xkb = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) return out;
    if (XkbGetControls(d, XkbAllControlsMask, xkb) == Success && xkb->ctrls)
        out.num_groups = std::max(1, static_cast<int>(xkb->ctrls->num_groups));
    for (int t = 0; t < xkb->map->num_types; ++t) {
        const XkbKeyTypeRec& type = xkb->map->types[t];
        keyplan::KeyType kt{type.mods.mask, {}};
        for (int e = 0; e < type.map_count; ++e)
            if (type.map[e].active) kt.levels.push_back({type.map[e].mods.mask, type.map[e].level});
        out.types.push_back(std::move(kt));
    }
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
        keyplan::Key key{static_cast<std::uint8_t>(code), {}};
        const int groups = XkbKeyNumGroups(xkb, code);
        for (int g = 0; g < groups; ++g) {
            keyplan::KeyGroup group{XkbKeyKeyTypeIndex(xkb, code, g), {}};
            const int width = XkbKeyGroupWidth(xkb, code, g);
            for (int level = 0; level < width; ++level)
                group.levels.push_back(
                    static_cast<keyplan::Sym>(XkbKeySymEntry(xkb, code, level, g)));
            key.groups.push_back(std::move(group));
        }
        out.keys.push_back(std::move(key));
    }
    XkbFreeKeyboard(xkb, 0, True);
    return out;
}

class X11Sink final : public InputSink {
  public:
    static Result<std::unique_ptr<InputSink>, std::string> open(const StopCheck& stop) {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return fail(std::string("no X display to type into"));
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
            XCloseDisplay(d);
            return fail(std::string("the X server has no XTest extension"));
        }
        int opcode = 0, xkb_event = 0, xkb_error = 0, xkb_major = XkbMajorVersion,
            xkb_minor = XkbMinorVersion;
        if (!XkbQueryExtension(d, &opcode, &xkb_event, &xkb_error, &xkb_major, &xkb_minor)) {
            XCloseDisplay(d);
            return fail(std::string("the X server has no XKB extension"));
        }
        if (!mark_sink_display(d)) {
            XCloseDisplay(d);
            return fail(std::string("too many keyboard outputs at once"));
        }
        return std::unique_ptr<InputSink>(new X11Sink(d, stop));
    }

    // Gives the spare keycodes back. After a Stop the target is not waited for
    // (the rest of the code was dropped anyway), so that exit stays quick.
    ~X11Sink() override {
        give_map_back(PING_TIMEOUT);
        XSync(display_, False);  // its errors, if any, while it is still marked
        unmark_sink_display(display_);
        XCloseDisplay(display_);
    }

    FocusFacts focus() override {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        if (focus == None) return {};
        if (focus == PointerRoot) {
            // Keys go to the window under the pointer.
            Window root = 0, child = 0;
            int rx = 0, ry = 0, wx = 0, wy = 0;
            unsigned mask = 0;
            if (!XQueryPointer(display_, root_, &root, &child, &rx, &ry, &wx, &wy, &mask) ||
                child == None)
                return {};
            focus = child;
        }
        return {.window = true, .this_program = owned_by_this_process(focus)};
    }

    std::size_t send(std::span<const Keystroke> keystrokes) override {
        if (broken_ || stopping()) return 0;
        return type(keystrokes);
    }

  private:
    struct UserState {
        std::vector<KeyCode> held;
        unsigned locked_mods = 0;
        int locked_group = 0;
    };

    X11Sink(Display* d, StopCheck stop)
        : display_(d), stop_(std::move(stop)), root_(DefaultRootWindow(d)) {
        wm_protocols_ = XInternAtom(d, "WM_PROTOCOLS", False);
        net_wm_ping_ = XInternAtom(d, "_NET_WM_PING", False);
        net_wm_pid_ = XInternAtom(d, "_NET_WM_PID", False);
        // Ping answers are sent to the root window, for its substructure (GTK,
        // GLFW, Chromium) or its structure (Qt).
        XSelectInput(d, root_, SubstructureNotifyMask | StructureNotifyMask);
        shift_code_ = XKeysymToKeycode(d, XK_Shift_L);
        XModifierKeymap* mods = XGetModifierMapping(d);
        if (mods) {
            for (int i = 0; i < 8 * mods->max_keypermod; ++i)
                if (mods->modifiermap[i]) modifier_codes_.push_back(mods->modifiermap[i]);
            XFreeModifiermap(mods);
        }
        planner_ = keyplan::SparePlanner(keyplan::empty_keycodes(read_keymap(d)));
    }

    bool stopping() const { return stop_ && stop_(); }

    std::size_t type(std::span<const Keystroke> keystrokes) {
        const keyplan::Keymap map = read_keymap(display_);
        reconcile(map);
        XkbStateRec state{};
        XkbGetState(display_, XkbUseCoreKbd, &state);
        // Caps Lock is let go for the batch; other locks (Num Lock) stay and count.
        const unsigned locked = state.locked_mods & ~LockMask;
        const keyplan::Index present = planner_.index(map, locked, state.group);

        std::vector<keyplan::Want> wants;
        wants.reserve(keystrokes.size());
        for (const Keystroke& k : keystrokes) wants.push_back(keyplan::want_of(k));
        const std::vector<keyplan::Step> steps = planner_.plan(wants, present);

        key_events_since_confirm_ = true;  // the user may have typed since the last batch
        const UserState user = set_user_state_aside(state);
        group_now_ = state.group;
        std::size_t typed = 0, presses = 0;
        bool ok = true;
        for (const keyplan::Step& step : steps) {
            if (step.op == keyplan::Step::Op::press && ++presses % PRESSES_PER_CHECK != 0) {
                // checked below only every so many presses
            } else if (stopping()) {
                ok = false;
                break;
            }
            switch (step.op) {
                case keyplan::Step::Op::bind:
                    // Xlib reloads a changed map lazily, at the next key it looks
                    // up, and forgets changes that arrive during that reload: the
                    // target first reads every key event sent so far, so that no
                    // reload can be under way when the change arrives.
                    if (key_events_since_confirm_ && !(ok = confirm(PING_TIMEOUT))) break;
                    apply(step.bindings);
                    break;
                case keyplan::Step::Op::confirm:
                    ok = confirm(PING_TIMEOUT);
                    break;
                case keyplan::Step::Op::press:
                    ok = press(step.place);
                    if (ok) typed = step.index + 1;
                    break;
            }
            if (!ok) break;
        }
        restore_user_state(user);
        XSync(display_, False);
        last_sync_ = Clock::now();
        // A plan cut short leaves bindings the planner counted on unwritten.
        if (!ok) broken_ = true;
        return typed;
    }

    // Spare keycodes that the user's map changed under us (a new layout loaded).
    void reconcile(const keyplan::Keymap& map) {
        for (const keyplan::Binding& want : planner_.expected()) {
            const auto key =
                std::find_if(map.keys.begin(), map.keys.end(),
                             [&](const keyplan::Key& k) { return k.code == want.code; });
            if (key == map.keys.end()) continue;
            keyplan::Binding have{want.code};
            if (!key->groups.empty()) {
                const auto& levels = key->groups[0].levels;
                for (std::size_t l = 0; l < 2 && l < levels.size(); ++l) have.levels[l] = levels[l];
            }
            bool empty = true;
            for (const auto& g : key->groups)
                for (auto s : g.levels) empty &= s == keyplan::NO_SYMBOL;
            if (key->groups.size() > 1 || (!empty && !(have == want)))
                planner_.reconcile(want.code, true);
            else if (empty && want.levels[0] != keyplan::NO_SYMBOL)
                planner_.reconcile(want.code, false);
        }
    }

    // Writes bindings, neighbouring keycodes in one request so that targets
    // reload their map as few times as possible. Only spare keycodes are ever
    // written: rewriting a user's key through the core table could lose groups
    // or levels it has.
    void apply(const std::vector<keyplan::Binding>& bindings) {
        int lo = 0, hi = 0, per = 0;
        XDisplayKeycodes(display_, &lo, &hi);
        KeySym* current = XGetKeyboardMapping(display_, static_cast<KeyCode>(lo), 1, &per);
        if (current) XFree(current);
        per = std::max(per, 2);
        std::size_t run = 0;
        while (run < bindings.size()) {
            std::size_t end = run + 1;
            while (end < bindings.size() && bindings[end].code == bindings[end - 1].code + 1) ++end;
            std::vector<KeySym> syms((end - run) * static_cast<std::size_t>(per), NoSymbol);
            for (std::size_t i = run; i < end; ++i)
                for (int l = 0; l < 2; ++l)
                    syms[(i - run) * static_cast<std::size_t>(per) + static_cast<std::size_t>(l)] =
                        bindings[i].levels[l];
            XChangeKeyboardMapping(display_, bindings[run].code, per, syms.data(),
                                   static_cast<int>(end - run));
            run = end;
        }
        map_changed_ = true;
    }

    // Whether the window, or the top-level window it sits in, is one of this
    // process's: the toolkit writes our pid as _NET_WM_PID on its windows, and
    // WM_CLIENT_MACHINE, where written, names this host.
    bool owned_by_this_process(Window w) {
        for (int depth = 0; w && w != root_ && depth < 32; ++depth) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display_, w, net_wm_pid_, 0, 1, False, XA_CARDINAL, &type,
                                   &format, &count, &after, &data) == Success &&
                data) {
                const bool found = format == 32 && count == 1;
                const unsigned long pid = found ? *reinterpret_cast<unsigned long*>(data) : 0;
                XFree(data);
                if (found) return pid == static_cast<unsigned long>(getpid()) && on_this_host(w);
            }
            Window root = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (!XQueryTree(display_, w, &root, &parent, &children, &n)) return false;
            if (children) XFree(children);
            w = parent;
        }
        return false;
    }

    bool on_this_host(Window w) {
        XTextProperty machine{};
        if (!XGetWMClientMachine(display_, w, &machine) || !machine.value) return true;
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        const bool same = machine.format == 8 && std::string(reinterpret_cast<char*>(machine.value),
                                                             machine.nitems) == host;
        XFree(machine.value);
        return same;
    }

    // The window that gets the key events, climbed up to the top-level window
    // that takes pings; 0 when there is none.
    Window ping_target() {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        if (focus == None || focus == PointerRoot) return 0;
        if (focus == cached_focus_) return cached_target_;
        Window target = 0;
        for (Window w = focus; w && w != root_;) {
            Atom* protocols = nullptr;
            int count = 0;
            if (XGetWMProtocols(display_, w, &protocols, &count)) {
                const bool pings =
                    std::find(protocols, protocols + count, net_wm_ping_) != protocols + count;
                XFree(protocols);
                if (pings) {
                    target = w;
                    break;
                }
            }
            Window root = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (!XQueryTree(display_, w, &root, &parent, &children, &n)) break;
            if (children) XFree(children);
            w = parent;
        }
        cached_focus_ = focus;
        cached_target_ = target;
        return target;
    }

    enum class Ping { answered, silent, stopped };

    Ping ping(Window target, Clock::duration timeout) {
        const long token = ++ping_token_;
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = target;
        ev.xclient.message_type = wm_protocols_;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(net_wm_ping_);
        ev.xclient.data.l[1] = token;
        ev.xclient.data.l[2] = static_cast<long>(target);
        const auto sent = Clock::now();
        XSendEvent(display_, target, False, NoEventMask, &ev);
        XFlush(display_);
        const auto until = sent + timeout;
        for (;;) {
            while (XPending(display_)) {
                XEvent got;
                XNextEvent(display_, &got);
                if (got.type == ClientMessage && got.xclient.message_type == wm_protocols_ &&
                    static_cast<Atom>(got.xclient.data.l[0]) == net_wm_ping_ &&
                    got.xclient.data.l[1] == token) {
                    note_latency(Clock::now() - sent);
                    return Ping::answered;
                }
            }
            if (stopping()) return Ping::stopped;
            if (Clock::now() >= until) return Ping::silent;
            pollfd p{ConnectionNumber(display_), POLLIN, 0};
            poll(&p, 1, static_cast<int>(POLL_SLICE.count()));
        }
    }

    void note_latency(Clock::duration d) {
        // The slowest of recent round trips, forgotten slowly.
        slowest_ = std::max(d, slowest_ - slowest_ / 8);
    }

    // Returns false only when told to stop while waiting.
    bool confirm(Clock::duration ping_timeout) {
        key_events_since_confirm_ = false;
        const auto before = Clock::now();
        XSync(display_, False);
        note_latency(Clock::now() - before);
        if (const Window target = ping_target(); target && target != silent_target_) {
            switch (ping(target, ping_timeout)) {
                case Ping::answered:
                    return true;
                case Ping::stopped:
                    return false;
                case Ping::silent:
                    silent_target_ = target;  // don't wait on it again
                    break;
            }
        }
        const auto wait =
            std::clamp(std::chrono::duration_cast<Clock::duration>(FALLBACK_WAIT) +
                           FALLBACK_RTT_FACTOR * slowest_,
                       Clock::duration(FALLBACK_WAIT), Clock::duration(FALLBACK_WAIT_MAX));
        const auto until = Clock::now() + wait;
        while (Clock::now() < until) {
            if (stopping()) return false;
            std::this_thread::sleep_for(
                std::min<Clock::duration>(POLL_SLICE, until - Clock::now()));
        }
        return true;
    }

    bool fake(KeyCode code, bool press, unsigned long delay_ms = CurrentTime) {
        key_events_since_confirm_ = true;
        return XTestFakeKeyEvent(display_, code, press ? True : False, delay_ms) != 0;
    }

    // Some toolkits drop a press that carries the same timestamp (milliseconds)
    // as the previous press of that key, taking it for an input method's
    // duplicate: a second press of a key within one millisecond waits one.
    bool press_in_new_tick(KeyCode code) {
        unsigned long delay = CurrentTime;
        if (pressed_this_tick_[code]) {
            delay = 1;
            pressed_this_tick_.fill(false);
        }
        pressed_this_tick_[code] = true;
        return fake(code, true, delay);
    }

    bool press(const keyplan::Place& p) {
        if (p.group >= 0 && p.group != group_now_) {
            XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(p.group));
            group_now_ = p.group;
        }
        if (p.shift && (!shift_code_ || !fake(shift_code_, true))) return false;
        if (!press_in_new_tick(p.code) || !fake(p.code, false)) return false;
        if (p.shift && !fake(shift_code_, false)) return false;
        return true;
    }

    // Modifier keys the user holds, Caps Lock and latches would change what
    // arrives: they are let go for the batch and put back after it.
    UserState set_user_state_aside(const XkbStateRec& state) {
        if (Clock::now() - last_sync_ >= 2ms) pressed_this_tick_.fill(false);
        UserState user;
        char keys[32] = {};
        XQueryKeymap(display_, keys);
        for (KeyCode code : modifier_codes_) {
            if ((keys[code / 8] & (1 << (code % 8))) &&
                std::find(user.held.begin(), user.held.end(), code) == user.held.end()) {
                user.held.push_back(code);
                fake(code, false);
            }
        }
        user.locked_mods = state.locked_mods & LockMask;
        user.locked_group = state.locked_group;
        if (user.locked_mods) XkbLockModifiers(display_, XkbUseCoreKbd, user.locked_mods, 0);
        if (state.latched_mods) XkbLatchModifiers(display_, XkbUseCoreKbd, state.latched_mods, 0);
        if (state.latched_group) XkbLatchGroup(display_, XkbUseCoreKbd, 0);
        return user;
    }

    void restore_user_state(const UserState& user) {
        if (group_now_ != user.locked_group)
            XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(user.locked_group));
        if (user.locked_mods)
            XkbLockModifiers(display_, XkbUseCoreKbd, user.locked_mods, user.locked_mods);
        for (KeyCode code : user.held) fake(code, true);
    }

    // The spare keycodes go back to having no symbols once the target has read
    // every press of them.
    void give_map_back(Clock::duration ping_timeout) {
        if (!map_changed_) return;
        (void)confirm(ping_timeout);
        apply(planner_.release());
        XSync(display_, False);
        map_changed_ = false;
    }

    Display* display_;
    StopCheck stop_;
    Window root_;
    Atom wm_protocols_ = 0, net_wm_ping_ = 0, net_wm_pid_ = 0;
    KeyCode shift_code_ = 0;
    std::vector<KeyCode> modifier_codes_;
    keyplan::SparePlanner planner_{{}};
    int group_now_ = 0;
    std::array<bool, 256> pressed_this_tick_{};
    Clock::time_point last_sync_{};
    Clock::duration slowest_{};
    Window cached_focus_ = 0, cached_target_ = 0, silent_target_ = 0;
    long ping_token_ = 0;
    bool map_changed_ = false;
    bool key_events_since_confirm_ = false;
    bool broken_ = false;
};

}  // namespace

SinkOpener x11_sink_opener() {
    install_error_handler();
    return X11Sink::open;
}
