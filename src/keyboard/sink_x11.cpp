// Typing on X11 through XTest.
//
// A key event is turned into a character by the target window when it reads the
// event, with the keyboard mapping in force at that moment. Characters that the
// user's map lacks (Cyrillic on a "us" map, emoji, control characters) are bound
// to spare keycodes, and a spare keycode is never re-bound while a target may
// still hold unread presses of it: all characters of a batch are bound before
// the batch is typed, a binding stays until its keycode is needed again, and a
// keycode is re-bound only SAFE_REBIND_INTERVAL after its last use.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "keyboard/input_sink.h"

namespace {

using Clock = std::chrono::steady_clock;

// Eight times what a responsive target was measured to need (tools that
// re-bind per character were measured exact from 12 ms between characters).
constexpr auto SAFE_REBIND_INTERVAL = std::chrono::milliseconds(100);

// Unicode character to keysym: Latin-1 has keysyms of its own number, the rest
// of Unicode the 0x01000000 range.
KeySym keysym_of(char32_t c) {
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
    return 0x01000000 | c;
}

KeySym keysym_of_key(std::uint16_t vk) {
    switch (vk) {
        case VK_RETURN_KEY:
            return XK_Return;  // not Linefeed, which most toolkits ignore
        case VK_TAB_KEY:
            return XK_Tab;
        case 0x08:
            return XK_BackSpace;
        case 0x1B:
            return XK_Escape;
        default:
            return NoSymbol;
    }
}

// One key press or release, made from one or more records.
struct Step {
    bool press;
    KeySym sym;
    std::size_t records;  // how many records it stands for
};

// Turns records into steps; a surrogate pair (down H, up H, down L, up L) becomes
// one press and one release of the whole character.
std::vector<Step> to_steps(std::span<const KeyRecord> records) {
    std::vector<Step> steps;
    char16_t high = 0;
    std::size_t carried = 0;  // records of a high surrogate, counted with its pair
    for (const KeyRecord& r : records) {
        const bool press = !(r.flags & KEYEVENTF_KEYUP_FLAG);
        if (!(r.flags & KEYEVENTF_UNICODE_FLAG)) {
            steps.push_back({press, keysym_of_key(r.vk), 1 + carried});
            carried = 0;
            continue;
        }
        const char16_t unit = r.scan;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            high = unit;
            ++carried;
            continue;
        }
        char32_t c = unit;
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            c = high ? 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00) : 0xFFFD;
            if (!press) high = 0;
        } else if (high) {
            high = 0;  // a lone high surrogate: nothing to type for it
        }
        steps.push_back({press, keysym_of(c), 1 + carried});
        carried = 0;
    }
    if (carried) steps.push_back({false, NoSymbol, carried});
    return steps;
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

class X11Sink;
// Open sinks, for giving the map back at exit. Never destroyed: a listener thread
// may still be typing while the process ends.
std::mutex& g_sinks_mutex = *new std::mutex;
std::vector<X11Sink*>& g_sinks = *new std::vector<X11Sink*>;  // guarded by g_sinks_mutex

class X11Sink final : public InputSink {
  public:
    static Result<std::unique_ptr<InputSink>, std::string> open() {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return fail(std::string("no X display to type into"));
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
            XCloseDisplay(d);
            return fail(std::string("the X server has no XTest extension"));
        }
        auto sink = std::unique_ptr<X11Sink>(new X11Sink(d));
        std::lock_guard lock(g_sinks_mutex);
        g_sinks.push_back(sink.get());
        return std::unique_ptr<InputSink>(std::move(sink));
    }

    ~X11Sink() override {
        std::lock_guard lock(g_sinks_mutex);
        restore_map();
        g_sinks.erase(std::find(g_sinks.begin(), g_sinks.end(), this));
        XCloseDisplay(display_);
    }

    std::size_t send(std::span<const KeyRecord> records) override {
        std::lock_guard lock(g_sinks_mutex);
        if (closed_) return 0;
        const std::vector<Step> steps = to_steps(records);
        // Events sent before the last sync were stamped at least two milliseconds ago.
        if (Clock::now() - last_sync_ >= std::chrono::milliseconds(2))
            pressed_this_tick_.fill(false);
        const UserModifiers user = set_user_modifiers_aside();
        std::size_t inserted = 0;
        for (std::size_t i = 0; i < steps.size();) {
            const std::size_t end = bind_ahead(steps, i);
            if (end == i && spares_.empty()) break;  // a map without a spare keycode
            if (end == i) {
                wait_for_a_free_keycode();
                continue;
            }
            for (; i < end; ++i) {
                if (!emit(steps[i])) break;
                inserted += steps[i].records;
            }
            if (i < end) break;
            XSync(display_, False);
            mark_used();
        }
        restore_user_modifiers(user);
        XSync(display_, False);
        last_sync_ = Clock::now();
        return inserted;
    }

    // Gives the user's map back now (the program is ending).
    void close_now() {
        restore_map();
        closed_ = true;
    }

  private:
    struct Spare {
        KeyCode code;
        KeySym syms[2] = {NoSymbol, NoSymbol};
        Clock::time_point last_used{};
        bool used_in_segment = false;
    };
    struct Place {
        KeyCode code;
        int level;  // 0 plain, 1 with Shift
    };
    struct UserModifiers {
        std::vector<KeyCode> held;
        unsigned locked = 0;
    };

    explicit X11Sink(Display* d) : display_(d) {
        XSetErrorHandler(ignore_x_errors);
        read_map();
    }

    void read_map() {
        XDisplayKeycodes(display_, &min_code_, &max_code_);
        int per = 0;
        KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code_),
                                          max_code_ - min_code_ + 1, &per);
        if (!map) return;
        per_code_ = per;
        for (int code = min_code_; code <= max_code_; ++code) {
            const KeySym* syms = map + (code - min_code_) * per;
            bool empty = true;
            for (int k = 0; k < per; ++k) empty &= syms[k] == NoSymbol;
            if (empty) {
                spares_.push_back({static_cast<KeyCode>(code)});
                continue;
            }
            for (int level = 0; level < std::min(per, 2); ++level) {
                if (syms[level] != NoSymbol && !present_.count(syms[level]))
                    present_[syms[level]] = {static_cast<KeyCode>(code), level};
            }
        }
        XFree(map);
        if (auto shift = present_.find(XK_Shift_L); shift != present_.end())
            shift_code_ = shift->second.code;
        XModifierKeymap* mods = XGetModifierMapping(display_);
        if (mods) {
            for (int i = 0; i < 8 * mods->max_keypermod; ++i)
                if (mods->modifiermap[i]) modifier_codes_.push_back(mods->modifiermap[i]);
            XFreeModifiermap(mods);
        }
    }

    // Where a keysym can be typed now, if anywhere.
    std::optional<Place> place_of(KeySym sym) const {
        if (auto it = present_.find(sym); it != present_.end()) {
            if (it->second.level == 0 || shift_code_) return it->second;
        }
        if (auto it = bound_.find(sym); it != bound_.end()) return it->second;
        return std::nullopt;
    }

    // Binds the keysyms of steps[from..] that need a spare keycode, as far as
    // that is possible without waiting; returns where the bound stretch ends.
    std::size_t bind_ahead(const std::vector<Step>& steps, std::size_t from) {
        std::vector<KeyCode> changed;
        std::size_t i = from;
        for (; i < steps.size(); ++i) {
            const Step& s = steps[i];
            if (!s.press || s.sym == NoSymbol) continue;
            if (const auto p = place_of(s.sym)) {
                // Bound already: keep its keycode for this stretch.
                if (const auto b = bound_.find(s.sym);
                    b != bound_.end() && b->second.code == p->code)
                    spare(p->code).used_in_segment = true;
                continue;
            }
            if (!bind(s.sym, changed, steps, i)) break;
        }
        apply(changed);
        return i;
    }

    // Where `sym` is pressed next in steps[after..], or steps.size() if never.
    static std::size_t next_use(const std::vector<Step>& steps, std::size_t after, KeySym sym) {
        if (sym == NoSymbol) return steps.size();
        for (std::size_t i = after; i < steps.size(); ++i)
            if (steps[i].press && steps[i].sym == sym) return i;
        return steps.size();
    }

    bool bind(KeySym sym, std::vector<KeyCode>& changed, const std::vector<Step>& steps,
              std::size_t at) {
        const auto now = Clock::now();
        Spare* pick = nullptr;
        int level = 0;
        // First a free level on a keycode (adding a binding leaves the other level as it was) ...
        for (Spare& s : spares_) {
            if (s.syms[0] == NoSymbol || s.syms[1] == NoSymbol) {
                pick = &s;
                level = s.syms[0] == NoSymbol ? 0 : 1;
                break;
            }
        }
        // ... else, among the keycodes no target can still be reading, the one whose
        // characters are needed again latest in this batch (fewest re-bindings).
        if (!pick) {
            std::size_t pick_next = 0;
            for (Spare& s : spares_) {
                if (s.used_in_segment || now - s.last_used < SAFE_REBIND_INTERVAL) continue;
                const std::size_t next =
                    std::min(next_use(steps, at, s.syms[0]), next_use(steps, at, s.syms[1]));
                if (!pick || next > pick_next) {
                    pick = &s;
                    pick_next = next;
                }
            }
            if (!pick) return false;
            for (KeySym& old : pick->syms) {
                bound_.erase(old);
                old = NoSymbol;
            }
        }
        pick->syms[level] = sym;
        pick->used_in_segment = true;  // its old presses must not be re-read
        bound_[sym] = {pick->code, level};
        if (std::find(changed.begin(), changed.end(), pick->code) == changed.end())
            changed.push_back(pick->code);
        return true;
    }

    // Writes the bindings of the changed spare keycodes. Only spare keycodes are
    // ever written: rewriting a user's key through the core table could lose
    // groups or levels it has. Neighbouring spare keycodes go in one request, so
    // targets reload their map as few times as possible.
    void apply(std::vector<KeyCode> changed) {
        if (changed.empty() || per_code_ < 2) return;
        std::sort(changed.begin(), changed.end());
        std::size_t run = 0;
        while (run < changed.size()) {
            std::size_t end = run + 1;
            while (end < changed.size() && changed[end] == changed[end - 1] + 1) ++end;
            std::vector<KeySym> syms((end - run) * per_code_, NoSymbol);
            for (std::size_t i = run; i < end; ++i) {
                const Spare& s = spare(changed[i]);
                syms[(i - run) * per_code_] = s.syms[0];
                syms[(i - run) * per_code_ + 1] = s.syms[1];
            }
            XChangeKeyboardMapping(display_, changed[run], per_code_, syms.data(),
                                   static_cast<int>(end - run));
            run = end;
        }
        map_changed_ = true;
    }

    Spare& spare(KeyCode code) {
        return *std::find_if(spares_.begin(), spares_.end(),
                             [&](const Spare& s) { return s.code == code; });
    }

    void wait_for_a_free_keycode() {
        XSync(display_, False);
        mark_used();
        Clock::time_point oldest = Clock::time_point::max();
        for (const Spare& s : spares_) oldest = std::min(oldest, s.last_used);
        if (oldest == Clock::time_point::max()) return;
        std::this_thread::sleep_until(oldest + SAFE_REBIND_INTERVAL);
    }

    void mark_used() {
        const auto now = Clock::now();
        for (Spare& s : spares_) {
            if (s.used_in_segment) s.last_used = now;
            // A key still held may not be re-bound before its release.
            s.used_in_segment = std::any_of(held_.begin(), held_.end(),
                                            [&](const auto& h) { return h.second.code == s.code; });
        }
    }

    bool fake(KeyCode code, bool press, unsigned long delay_ms = CurrentTime) {
        return XTestFakeKeyEvent(display_, code, press ? True : False, delay_ms) != 0;
    }

    // Some toolkits drop a press that carries the same timestamp (milliseconds) as
    // the previous press of that key, taking it for an input method's duplicate:
    // a second press of a key within one millisecond is delayed by one.
    bool press_in_new_tick(KeyCode code) {
        unsigned long delay = CurrentTime;
        if (pressed_this_tick_[code]) {
            delay = 1;
            pressed_this_tick_.fill(false);
        }
        pressed_this_tick_[code] = true;
        return fake(code, true, delay);
    }

    bool emit(const Step& s) {
        if (s.sym == NoSymbol) return true;  // nothing to type for it (a lone surrogate)
        std::optional<Place> p;
        if (s.press) {
            p = place_of(s.sym);
            if (!p) return false;  // never bound: report it rather than drop it unseen
            held_.push_back({s.sym, *p});
        } else {
            // A release goes to the key that was pressed, whatever the map says now.
            auto it = std::find_if(held_.begin(), held_.end(),
                                   [&](const auto& h) { return h.first == s.sym; });
            if (it == held_.end()) return true;
            p = it->second;
            held_.erase(it);
        }
        for (Spare& spare : spares_)
            if (spare.code == p->code) spare.used_in_segment = true;
        if (p->level == 1 && s.press && !fake(shift_code_, true)) return false;
        if (!(s.press ? press_in_new_tick(p->code) : fake(p->code, false))) return false;
        if (p->level == 1 && !s.press && !fake(shift_code_, false)) return false;
        return true;
    }

    // Modifier keys the user holds and Caps Lock would change what arrives: they
    // are let go for the batch and put back after it.
    UserModifiers set_user_modifiers_aside() {
        UserModifiers user;
        char keys[32] = {};
        XQueryKeymap(display_, keys);
        for (KeyCode code : modifier_codes_) {
            if ((keys[code / 8] & (1 << (code % 8))) &&
                std::find(user.held.begin(), user.held.end(), code) == user.held.end()) {
                user.held.push_back(code);
                fake(code, false);
            }
        }
        XkbStateRec state{};
        if (XkbGetState(display_, XkbUseCoreKbd, &state) == Success) {
            user.locked = state.locked_mods & LockMask;
            if (user.locked) XkbLockModifiers(display_, XkbUseCoreKbd, user.locked, 0);
            if (state.latched_mods)
                XkbLatchModifiers(display_, XkbUseCoreKbd, state.latched_mods, 0);
        }
        return user;
    }

    void restore_user_modifiers(const UserModifiers& user) {
        if (user.locked) XkbLockModifiers(display_, XkbUseCoreKbd, user.locked, user.locked);
        for (KeyCode code : user.held) fake(code, true);
    }

    // The spare keycodes go back to having no symbols once no target can still be
    // reading presses of them.
    void restore_map() {
        if (!map_changed_ || closed_) return;
        Clock::time_point last{};
        for (const Spare& s : spares_) last = std::max(last, s.last_used);
        std::this_thread::sleep_until(last + SAFE_REBIND_INTERVAL);
        std::vector<KeyCode> changed;
        for (Spare& s : spares_) {
            if (s.syms[0] == NoSymbol && s.syms[1] == NoSymbol) continue;
            s.syms[0] = s.syms[1] = NoSymbol;
            changed.push_back(s.code);
        }
        bound_.clear();
        apply(changed);
        XSync(display_, False);
        map_changed_ = false;
    }

    Display* display_;
    int min_code_ = 0, max_code_ = 0, per_code_ = 0;
    KeyCode shift_code_ = 0;
    std::unordered_map<KeySym, Place> present_;
    std::unordered_map<KeySym, Place> bound_;
    std::vector<Spare> spares_;
    std::vector<KeyCode> modifier_codes_;
    std::vector<std::pair<KeySym, Place>> held_;  // pressed and not yet released
    std::array<bool, 256> pressed_this_tick_{};
    Clock::time_point last_sync_{};
    bool map_changed_ = false;
    bool closed_ = false;
};

}  // namespace

SinkOpener system_sink_opener() { return X11Sink::open; }

void release_input_sinks() {
    std::lock_guard lock(g_sinks_mutex);
    for (X11Sink* s : g_sinks) s->close_now();
}
