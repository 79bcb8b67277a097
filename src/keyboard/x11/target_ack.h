// The round trip with the window that gets the key events: a `confirm` returns
// once the target has read every key event and map change sent before it.
//
// A confirm is a _NET_WM_PING through the focused top-level window: GTK, Qt,
// Chromium and GLFW answer it only after the events queued before it, which
// proves both that earlier presses were read and that a new binding is known.
// A target that answers no ping (xterm and other Xt or plain Xlib programs)
// gets a marker instead (record_ack.h), and where the server has no RECORD or
// the program does not answer that either, a wait that grows with the latency
// seen on the display: a guess, since Xlib applies a map change when it reads
// it from the connection, not when the program gets to the key events before it.
//
// The window manager, where there is one that answers
// _NET_REQUEST_FRAME_EXTENTS, is kept from falling behind the map changes:
// each makes a window manager re-read the map and grab its keys again, and
// one that falls behind holds every click on the desktop (the receiver's Stop
// and close buttons included) until it has caught up. It is asked after each
// change of the map and answers in order, so its answer before the next
// change keeps it at most one change behind.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "keyboard/input_sink.h"
#include "keyboard/stop_wait.h"
#include "keyboard/x11/focus.h"
#include "keyboard/x11/key_plan.h"
#include "keyboard/x11/record_ack.h"

namespace x11 {

using Clock = std::chrono::steady_clock;

// A target that has not answered a ping by then is taken for one that never does.
inline constexpr auto PING_TIMEOUT = std::chrono::seconds(5);

class TargetAck {
  public:
    TargetAck(Display* d, std::stop_token stop);
    ~TargetAck();
    TargetAck(const TargetAck&) = delete;
    TargetAck& operator=(const TargetAck&) = delete;

    // Sets keys aside for the markers when the server can record, and returns
    // the spare keycodes left for typing.
    std::vector<std::uint8_t> set_marker_keys_aside(std::vector<std::uint8_t> spares);
    // Before the display closes: the reserved key goes back to no symbol, and
    // the window the window manager is asked about goes.
    void close();

    // Which window has the keyboard focus, and whether it is this process's; a
    // window of the window manager's own counts as none. Another program's
    // window counts as grabbed while some program holds the keyboard.
    XFocus focus();
    // Whether the window focus() found reads each key's character as one
    // UTF-16 unit (Java programs: their focus proxy window has the focus).
    bool reads_utf16() const { return reads_utf16_; }

    // A key event went out since the last confirm.
    void note_key_event() { events_since_confirm_ = true; }
    bool events_since_confirm() const { return events_since_confirm_; }

    // Returns false only when told to stop while waiting. `change`, when not
    // empty, is written to the map first (bindings sorted by keycode), once
    // the window manager has caught up with the last change.
    bool confirm(std::span<const x11::Binding> change = {});

    // After a change of the map: asks the window manager a question it
    // answers once it has taken the change in.
    void ask_window_manager();
    // Before the next change: waits for that answer. Returns false only when
    // told to stop while waiting.
    bool window_manager_caught_up();

    bool stopping() const { return stop_.stopped(); }

    // Has the server told of a change to these keyboards' maps (a layout
    // loaded, another program's binding, ours) since the last call, or since
    // they were first watched? Reads the notices queued so far, waiting for
    // none; every change before the last round trip has been told by then.
    void watch_keymaps(std::span<const int> devices);
    bool keymaps_changed();

    // What answered the confirms since the last reset, and how long they and
    // the window manager were waited for.
    struct Answers {
        int pings = 0, markers = 0, waits = 0;
        Clock::duration waited{}, window_manager{};
    };
    const Answers& answers() const { return answers_; }
    void reset_answers() { answers_ = {}; }

  private:
    enum class Ping { answered, silent, stopped };
    // Writes `change` (then empties it), keeping the window manager up.
    bool write(std::span<const x11::Binding>& change);
    Window ping_target();
    Ping ping(Window target);
    // Looks at an event taken from the queue while waiting.
    void take(const XEvent& e);
    // Takes every event queued so far, waiting for none.
    void take_queued();

    // Whether another program holds the keyboard (a screen locker, an open
    // menu, a window switcher): XTest keys go to it, whatever has the focus.
    bool keyboard_grabbed();
    bool java_focus_proxy(Window w);
    void note_latency(Clock::duration d);
    // The window and the windows it sits in, up to the top-level one (a child
    // of the root), nearest first; empty when the server has no such window.
    std::vector<Window> up_to_top(Window w);
    bool owned_by_this_process(const std::vector<Window>& chain);
    bool window_managers_own(Window focus, const std::vector<Window>& chain);
    bool on_this_host(Window w);

    Display* display_;
    StopWait stop_;
    std::unique_ptr<RecordAck> record_;
    Window root_;
    Atom wm_protocols_ = 0, net_wm_ping_ = 0, net_wm_pid_ = 0, net_supporting_wm_check_ = 0;
    Clock::duration slowest_{};
    Window cached_focus_ = 0, cached_target_ = 0, silent_target_ = 0;
    long ping_token_ = 0;
    Atom net_request_frame_extents_ = 0, net_frame_extents_ = 0;
    Window probe_ = 0;       // unmapped, ours: what the window manager is asked about
    Window grab_probe_ = 0;  // unmapped, ours: what a trial grab names
    bool reads_utf16_ = false;
    bool wm_answers_ = true;  // until it once lets a question go unanswered
    bool wm_pending_ = false;
    Clock::time_point wm_asked_{};
    bool events_since_confirm_ = false;
    Answers answers_;
    int xkb_event_ = -1;           // the XKB extension's event code
    bool keymaps_changed_ = true;  // until first read
};

}  // namespace x11
