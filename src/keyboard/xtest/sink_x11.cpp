// Typing on X11 through XTest, following the plans of key_plan.h.
//
// Characters on the user's map are pressed on their own keys, in the group that
// holds them: the group is locked for the key and given back after the batch
// (a key event carries its group and modifiers, so this is race-free). The rest
// go through spare keycodes; each `confirm` of the plan is a round trip with the
// target (target_ack.h).
//
// The sink puts together the objects that do the work: the maps and state the
// planner reads (server_maps.h), the steps of a plan carried out
// (step_runner.h), the presses and the user's state set aside
// (key_presser.h), and what a program that passes keys on can take
// (pass_on_check.h).
#include "keyboard/xtest/sink_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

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
#include "keyboard/xtest/key_presser.h"
#include "keyboard/xtest/keymap_watch.h"
#include "keyboard/xtest/pass_on_check.h"
#include "keyboard/xtest/server_maps.h"
#include "keyboard/xtest/step_runner.h"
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
        maps_.read_if_changed();
        const XkbStateRec state = maps_.state(last_sync_);
        const x11::Index& present = maps_.index_for(state);
        return x11::pass_on_refusal(code, x11::in_active_group(present, state.group), present,
                                    [&](int group) { return maps_.group_name(group); });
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
    X11Sink(Display* d, std::stop_token stop)
        : display_(d),
          events_(d),
          focus_(d),
          keymaps_(d, events_),
          target_(d, events_, stop),
          stop_(std::move(stop)),
          typing_(x11::typing_requests(d)),
          presser_(d, target_),
          maps_(d, keymaps_, target_),
          steps_(d, typing_, target_, focus_, presser_) {}

    Sent type(std::span<const Keystroke> keystrokes) {
        (void)x11::take_errors(display_);  // what focus() asked about the windows
        maps_.read_if_changed();
        const XkbStateRec state = maps_.state(last_sync_);
        const x11::Index& present = maps_.index_for(state);
        // A program that passes keys on gets the keys of its active group
        // alone: a spare keycode has no scancode on the other side, and a
        // group locked here does not travel. check() refused a code with
        // anything else; a layout switched since then stops the code there.
        passed_on_ = focus_now_ == XFocus::passes_keys_on;
        const std::vector<x11::Step> steps =
            passed_on_ ? x11::plan_on_layout(keystrokes, x11::in_active_group(present, state.group))
                       : maps_.planner().plan(keystrokes, present);

        target_.note_key_event();  // the user may have typed since the last batch
        const auto user =
            presser_.set_user_state_aside(state, Clock::now() - last_sync_ >= NEXT_BATCH);
        x11::StepsRun run = steps_.run(steps);
        rounds_ += run.rounds;
        map_changed_ = map_changed_ || run.rounds > 0;
        presser_.restore_user_state(user);
        XSync(display_, False);
        last_sync_ = Clock::now();
        return batch_end(std::move(run), keystrokes.size());
    }

    // What the batch typed, once the server has had its word on the requests.
    Sent batch_end(x11::StepsRun run, std::size_t keystrokes) {
        // Only keys before the last check are known to have gone as planned.
        if (!run.end) {
            if (auto refused = x11::refused_request(display_, typing_)) {
                run.end = x11::StepEnd{std::move(*refused)};
                run.typed = run.checked;
            }
        }
        if (!run.end && run.typed < keystrokes)
            run.end = x11::StepEnd{
                passed_on_ ? "the active layout lost a key of the code since it was checked"
                           : "a character with no keysym, or no spare keycode left"};
        if (!run.end) return {run.typed, {}};
        // A plan cut short may have left bindings the planner counted on
        // unwritten: the next code reads the maps again and the planner
        // takes what the server really has, so that a failed code fails alone.
        maps_.forget();
        return {run.typed, std::move(run.end->cause), std::move(run.end->refusal)};
    }

    // The spare keycodes go back to having no symbols.
    void give_map_back() {
        if (!map_changed_) return;
        target_.give_back(maps_.planner().release());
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
    x11::KeyPresser presser_;
    x11::ServerMaps maps_;
    x11::StepRunner steps_;
    Clock::time_point last_sync_{};    // when the last batch ended
    bool map_changed_ = false;         // bindings written and not given back yet
    int rounds_ = 0;                   // bindings written since begin_code()
    XFocus focus_now_ = XFocus::none;  // as the last focus() found it
    bool passed_on_ = false;           // the last batch went to a program that passes keys on
};

}  // namespace

XTestOpener x11_sink_opener() {
    x11::install_error_handler();
    return X11Sink::open;
}
