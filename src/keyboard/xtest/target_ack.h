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
// A change of the map goes with a confirm, once the window manager has caught
// up with the one before (window_manager_pace.h).
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/stop_wait.h"
#include "keyboard/margins.h"
#include "keyboard/xtest/display_events.h"
#include "keyboard/xtest/key_plan.h"
#include "keyboard/xtest/record_ack.h"
#include "keyboard/xtest/window_manager_pace.h"

namespace x11 {

class TargetAck {
  public:
    TargetAck(Display* d, DisplayEvents& events, std::stop_token stop);
    ~TargetAck();
    TargetAck(const TargetAck&) = delete;
    TargetAck& operator=(const TargetAck&) = delete;

    // Sets keys aside for the markers when the server can record, and returns
    // the spare keycodes left for typing.
    std::vector<std::uint8_t> set_marker_keys_aside(std::vector<std::uint8_t> spares);
    // Before the display closes: the reserved key goes back to no symbol, and
    // the window the window manager is asked about goes.
    void close();

    // A key event went out since the last confirm.
    void note_key_event() { events_since_confirm_ = true; }
    bool events_since_confirm() const { return events_since_confirm_; }

    // Returns false only when told to stop while waiting. `change`, when not
    // empty, is written to the map first (bindings sorted by keycode), once
    // the window manager has caught up with the last change.
    bool confirm(std::span<const x11::Binding> change = {});
    // Writes `bindings` (the spare keycodes back to no symbol) once the target
    // has read every key event sent and the window manager has caught up, as
    // every change of the map goes; after a Stop at once, since the map must
    // not keep our symbols.
    void give_back(const std::vector<x11::Binding>& bindings);

    bool stopping() const { return stop_.stopped(); }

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
    void note_latency(Clock::duration d);

    Display* display_;
    DisplayEvents& events_;
    StopWait stop_;
    WindowManagerPace window_manager_;
    std::unique_ptr<RecordAck> record_;
    Window root_;
    Atom wm_protocols_ = 0, net_wm_ping_ = 0;
    Clock::duration slowest_{};
    Window cached_focus_ = 0, cached_target_ = 0, silent_target_ = 0;
    long ping_token_ = 0;
    bool ping_answered_ = false;  // the answer to the ping waited for came
    bool events_since_confirm_ = false;
    Answers answers_;
};

}  // namespace x11
