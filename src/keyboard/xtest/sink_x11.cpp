// Typing on X11 through XTest, following the plans of key_plan.h.
//
// Characters on the user's map are pressed on their own keys, in the group that
// holds them: the group is locked for the key and given back after the batch
// (a key event carries its group and modifiers, so this is race-free). The rest
// go through spare keycodes; each `confirm` of the plan is a round trip with the
// target (target_ack.h).
#include "keyboard/xtest/sink_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "keyboard/input_sink.h"
#include "keyboard/margins.h"
#include "keyboard/xtest/display_errors.h"
#include "keyboard/xtest/display_events.h"
#include "keyboard/xtest/focus_reader.h"
#include "keyboard/xtest/key_plan.h"
#include "keyboard/xtest/keymap_io.h"
#include "keyboard/xtest/keymap_watch.h"
#include "keyboard/xtest/target_ack.h"

namespace {

using x11::Clock;
using namespace std::chrono_literals;

using namespace margins::x11_sink;

class X11Sink final : public XTestSink {
  public:
    static Result<std::unique_ptr<XTestSink>, std::string> open(std::stop_token stop) {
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
        if (!x11::mark_sink_display(d)) {
            XCloseDisplay(d);
            return fail(std::string("too many keyboard outputs at once"));
        }
        return std::unique_ptr<XTestSink>(new X11Sink(d, stop));
    }

    // Gives the spare keycodes back. After a Stop the target is not waited for
    // (the rest of the code was dropped anyway), so that exit stays quick.
    ~X11Sink() override {
        give_map_back();
        target_.close();
        focus_.close();
        XSync(display_, False);  // its errors, if any, while it is still marked
        x11::unmark_sink_display(display_);
        XCloseDisplay(display_);
    }

    XFocus focus() override {
        focus_now_ = focus_.focus();
        return focus_now_;
    }

    std::optional<Refusal> cannot_type(std::span<const Keystroke> code) override {
        if (focus_now_ != XFocus::passes_keys_on) return std::nullopt;
        read_maps_if_changed();
        const XkbStateRec state = read_state();
        const x11::Index layout = x11::in_active_group(index_for(state), state.group);
        for (const Keystroke& k : code) {
            if (layout.count(k)) continue;
            // A layout of the user's that has it, to switch to here and on
            // the other side.
            std::string name;
            if (const auto place = present_->find(k); place != present_->end())
                name = group_name(place->second.group);
            return Refusal{Refusal::Why::not_passed_on,
                           k.kind == Keystroke::Kind::character ? static_cast<char32_t>(k.code) : 0,
                           name};
        }
        return std::nullopt;
    }

    std::uint64_t keymap_notices() override {
        events_.take_queued();
        return keymaps_.notices();
    }

    bool await_keymap_notice(std::uint64_t seen, std::chrono::milliseconds within) override {
        XFlush(display_);
        StopWait stop(stop_);
        (void)events_.take_until([&] { return keymaps_.notices() > seen; }, Clock::now() + within,
                                 stop);
        return keymaps_.notices() > seen;
    }

    void begin_code() override {
        target_.reset_answers();
        rounds_ = 0;
    }

    std::string way() const override {
        const auto& a = target_.answers();
        if (rounds_ == 0 && a.pings + a.markers + a.waits == 0)
            return passed_on_ ? "XTest, keys on the layout, to a program that passes them on"
                              : "XTest, keys on the layout";
        using std::to_string;
        const auto ms = [](x11::Clock::duration d) {
            return to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
        };
        std::string out = rounds_ > 0 ? "XTest, " + to_string(rounds_) + " rounds of spare keycodes"
                                      : std::string("XTest, keys on the layout");
        out += "; answered by " + to_string(a.pings) + " pings, " + to_string(a.markers) +
               " markers, " + to_string(a.waits) + " waits; " + ms(a.waited) + " ms waiting";
        if (a.window_manager.count())
            out += ", " + ms(a.window_manager) + " of it for the window manager";
        return out;
    }

    Sent send(std::span<const Keystroke> keystrokes) override {
        if (target_.stopping()) return {0, STOPPED_CAUSE};
        if (!focus_.reads_utf16()) return type(keystrokes);
        // A character past U+FFFF goes as its two surrogates, each a key of its own.
        std::vector<Keystroke> units;
        std::vector<std::size_t> done_after;  // per unit: the keystrokes complete once it is typed
        for (std::size_t i = 0; i < keystrokes.size(); ++i) {
            const Keystroke& k = keystrokes[i];
            if (k.kind == Keystroke::Kind::character && k.code > 0xFFFF) {
                const utf8::Utf16Units u = utf8::utf16_units(k.code);
                units.push_back(Keystroke::character(u.unit[0]));
                done_after.push_back(i);
                units.push_back(Keystroke::character(u.unit[1]));
            } else {
                units.push_back(k);
            }
            done_after.push_back(i + 1);
        }
        Sent sent = type(units);
        sent.typed = sent.typed == 0 ? 0 : done_after[sent.typed - 1];
        return sent;
    }

  private:
    struct UserState {
        std::vector<KeyCode> held;
        unsigned locked_mods = 0;
        int locked_group = 0;
    };

    X11Sink(Display* d, std::stop_token stop)
        : display_(d),
          events_(d),
          focus_(d),
          keymaps_(d, events_),
          target_(d, events_, stop),
          stop_(std::move(stop)),
          typing_(x11::typing_requests(d)) {
        xtest_device_ = x11::xtest_keyboard(d);
        shift_code_ = XKeysymToKeycode(d, XK_Shift_L);
        XModifierKeymap* mods = XGetModifierMapping(d);
        if (mods) {
            for (int i = 0; i < 8 * mods->max_keypermod; ++i)
                if (mods->modifiermap[i]) modifier_codes_.push_back(mods->modifiermap[i]);
            XFreeModifiermap(mods);
        }
        // Told of every change from here on, so that the maps are read again
        // only after one.
        const int devices[] = {XkbUseCoreKbd, xtest_device_};
        keymaps_.watch(std::span(devices, xtest_device_ == XkbUseCoreKbd ? 1 : 2));
        const Maps maps = read_maps();
        planner_ = x11::SparePlanner(target_.set_marker_keys_aside(
            x11::empty_keycodes(x11::agreed_keymap(maps.xtest, maps.core))));
    }

    // The two maps a press may be read with (one, where the server has no
    // XTEST device of its own).
    struct Maps {
        x11::Keymap xtest, core;
    };
    Maps read_maps() const {
        Maps maps{{}, x11::read_keymap(display_, XkbUseCoreKbd)};
        maps.xtest =
            xtest_device_ == XkbUseCoreKbd ? maps.core : x11::read_keymap(display_, xtest_device_);
        return maps;
    }

    // The server's word on the requests sent so far (XSync first): an error in
    // one that binds or types fails the batch. Others are a window that went
    // away while it was asked about.
    bool requests_took() {
        const std::vector<x11::XError> errors = x11::take_errors(display_);
        const x11::XError* e = x11::first_typing_error(errors, typing_);
        if (!e) return true;
        cause_ = "the X server refused a request: " + x11::describe(display_, *e);
        return false;
    }

    // A layout loaded since the last batch, in either map, or our own
    // bindings: the maps are read again only when the server has told of a
    // change (reading them costs four round trips and most of a code's time).
    // Whether they were read.
    bool read_maps_if_changed() {
        if (!keymaps_.changed() && map_) return false;
        const Maps maps = read_maps();
        planner_.reconcile(maps.xtest, maps.core);
        map_ = x11::agreed_keymap(maps.xtest, maps.core);
        present_.reset();
        maps_fresh_ = true;
        return true;
    }

    // A batch right after the one before (a code's Enter) takes the state
    // that one read and put back: the user has had no time to change it, and
    // the round trip would hold the Enter up behind the code's keys.
    XkbStateRec read_state() {
        if (Clock::now() - std::max(last_sync_, state_at_) >= NEXT_BATCH || maps_fresh_) {
            XkbGetState(display_, XkbUseCoreKbd, &last_state_);
            state_at_ = Clock::now();
            maps_fresh_ = false;
        }
        return last_state_;
    }

    // Where the user's map types each keystroke, with the state's locks and group.
    const x11::Index& index_for(const XkbStateRec& state) {
        // Caps Lock is let go for the batch; other locks (Num Lock) stay and count.
        const unsigned locked = state.locked_mods & ~LockMask;
        if (!present_ || present_locked_ != locked || present_group_ != state.group) {
            present_ = planner_.index(*map_, locked, state.group);
            present_locked_ = locked;
            present_group_ = state.group;
        }
        return *present_;
    }

    // The name the layout of a group goes by ("Russian"), empty if unknown.
    std::string group_name(int group) const {
        if (group < 0 || group >= XkbNumKbdGroups) return {};
        XkbDescPtr desc = XkbAllocKeyboard();
        if (!desc) return {};
        std::string name;
        if (XkbGetNames(display_, XkbGroupNamesMask, desc) == Success && desc->names &&
            desc->names->groups[group] != None) {
            if (char* n = XGetAtomName(display_, desc->names->groups[group])) {
                name = n;
                XFree(n);
            }
        }
        XkbFreeKeyboard(desc, 0, True);
        return name;
    }

    Sent type(std::span<const Keystroke> keystrokes) {
        (void)x11::take_errors(display_);  // what focus() asked about the windows
        read_maps_if_changed();
        const XkbStateRec state = read_state();
        const x11::Index& present = index_for(state);
        // A program that passes keys on gets the keys of its active group
        // alone: a spare keycode has no scancode on the other side, and a
        // group locked here does not travel. check() refused a code with
        // anything else; a layout switched since then stops the code there.
        passed_on_ = focus_now_ == XFocus::passes_keys_on;
        const std::vector<x11::Step> steps =
            passed_on_ ? x11::plan_on_layout(keystrokes, x11::in_active_group(present, state.group))
                       : planner_.plan(keystrokes, present);

        target_.note_key_event();  // the user may have typed since the last batch
        const UserState user = set_user_state_aside(state);
        group_now_ = state.group;
        std::size_t typed = 0, checked = 0, presses = 0;
        bool ok = true, bound_and_confirmed = false;
        std::optional<Refusal> refusal;
        for (const x11::Step& step : steps) {
            if (step.op == x11::Step::Op::press && ++presses % PRESSES_PER_CHECK != 0) {
                // checked below only every so many presses
            } else if (target_.stopping()) {
                ok = false;
                cause_ = STOPPED_CAUSE;
                break;
            }
            const bool after_binding = bound_and_confirmed;
            bound_and_confirmed = false;
            switch (step.op) {
                case x11::Step::Op::bind:
                    // Rounds wait on the target: a locker or a menu may
                    // take the keyboard meanwhile, and the rest of the code
                    // would go to it. A look costs little beside a round.
                    if (focus_.focus() == XFocus::grabbed) {
                        ok = false;
                        refusal = Refusal{Refusal::Why::keyboard_grabbed};
                        cause_ = "another program took the keyboard mid-code";
                        break;
                    }
                    // Xlib reloads a changed map lazily, at the next key it looks
                    // up, and forgets changes that arrive during that reload: the
                    // target first reads every key event sent so far, so that no
                    // reload can be under way when the change arrives.
                    if (target_.events_since_confirm() && !(ok = target_.confirm())) {
                        cause_ = STOPPED_CAUSE;
                        break;
                    }
                    // The plan's confirm after a binding goes with it.
                    ok = target_.confirm(step.bindings);
                    ++rounds_;
                    map_changed_ = bound_and_confirmed = true;
                    if (!ok) {
                        cause_ = STOPPED_CAUSE;
                        break;
                    }
                    // Keys pressed on a binding the server refused would type
                    // something else, or nothing.
                    XSync(display_, False);
                    if ((ok = requests_took())) checked = typed;
                    break;
                case x11::Step::Op::confirm:
                    if (!after_binding && !(ok = target_.confirm())) cause_ = STOPPED_CAUSE;
                    break;
                case x11::Step::Op::press:
                    ok = press(step.place);
                    if (ok)
                        typed = step.index + 1;
                    else
                        cause_ = "XTest took no key event";
                    break;
            }
            if (!ok) break;
        }
        restore_user_state(user);
        XSync(display_, False);
        last_sync_ = Clock::now();
        // Only keys before the last check are known to have gone as planned.
        if (ok && !requests_took()) {
            ok = false;
            typed = checked;
        }
        if (ok && typed < keystrokes.size()) {
            ok = false;
            cause_ = passed_on_ ? "the active layout lost a key of the code since it was checked"
                                : "a character with no keysym, or no spare keycode left";
        }
        // A plan cut short may have left bindings the planner counted on
        // unwritten: the next code reads the maps again and the planner
        // takes what the server really has, so that a failed code fails alone.
        if (!ok) {
            map_.reset();
            present_.reset();
        }
        return {typed, ok ? std::string() : cause_, refusal};
    }

    bool fake(KeyCode code, bool press, unsigned long delay_ms = CurrentTime) {
        target_.note_key_event();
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

    bool press(const x11::Place& p) {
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
        if (Clock::now() - last_sync_ >= NEXT_BATCH) pressed_this_tick_.fill(false);
        UserState user;
        // Which keys are down only where the state shows a modifier held.
        char keys[32] = {};
        if (state.base_mods) XQueryKeymap(display_, keys);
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

    // The spare keycodes go back to having no symbols.
    void give_map_back() {
        if (!map_changed_) return;
        target_.give_back(planner_.release());
        XSync(display_, False);
        map_changed_ = false;
    }

    Display* display_;
    x11::DisplayEvents events_;
    x11::FocusReader focus_;
    x11::KeymapWatch keymaps_;
    x11::TargetAck target_;
    std::stop_token stop_;
    x11::TypingRequests typing_;
    std::string cause_;                 // why the last batch fell short
    int xtest_device_ = XkbUseCoreKbd;  // the keyboard XTest presses come from
    KeyCode shift_code_ = 0;
    std::vector<KeyCode> modifier_codes_;
    x11::SparePlanner planner_{{}};
    // The map as last read and where it types each keystroke, for the locks
    // and group it was worked out for.
    std::optional<x11::Keymap> map_;
    std::optional<x11::Index> present_;
    unsigned present_locked_ = 0;
    int present_group_ = 0;
    int group_now_ = 0;
    std::array<bool, 256> pressed_this_tick_{};
    Clock::time_point last_sync_{};
    Clock::time_point state_at_{};  // when last_state_ was read
    XkbStateRec last_state_{};      // as the last batch read it
    bool map_changed_ = false;
    int rounds_ = 0;                   // bindings written since begin_code()
    bool maps_fresh_ = false;          // read since the state was last read
    XFocus focus_now_ = XFocus::none;  // as the last focus() found it
    bool passed_on_ = false;           // the last batch went to a program that passes keys on
};

}  // namespace

XTestOpener x11_sink_opener() {
    x11::install_error_handler();
    return X11Sink::open;
}
