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
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "keyboard/input_sink.h"
#include "keyboard/x11/record_ack.h"

namespace x11 {

using Clock = std::chrono::steady_clock;

// A target that has not answered a ping by then is taken for one that never does.
inline constexpr auto PING_TIMEOUT = std::chrono::seconds(5);

class TargetAck {
  public:
    TargetAck(Display* d, StopCheck stop);
    ~TargetAck();
    TargetAck(const TargetAck&) = delete;
    TargetAck& operator=(const TargetAck&) = delete;

    // Sets keys aside for the markers when the server can record, and returns
    // the spare keycodes left for typing.
    std::vector<std::uint8_t> set_marker_keys_aside(std::vector<std::uint8_t> spares);
    // Before the display closes: the reserved key goes back to no symbol.
    void close();

    // Which window has the keyboard focus, and whether it is this process's; a
    // window of the window manager's own counts as none.
    FocusFacts focus();

    // A key event went out since the last confirm.
    void note_key_event() { events_since_confirm_ = true; }
    bool events_since_confirm() const { return events_since_confirm_; }

    // Returns false only when told to stop while waiting.
    bool confirm(Clock::duration ping_timeout = PING_TIMEOUT);

    bool stopping() const { return stop_ && stop_(); }

  private:
    enum class Ping { answered, silent, stopped };
    Window ping_target();
    Ping ping(Window target, Clock::duration timeout);
    void note_latency(Clock::duration d);
    bool owned_by_this_process(Window w);
    bool window_managers_own(Window w);
    // The window's parent (0 for the root), or nothing when the server has no such window.
    std::optional<Window> parent_of(Window w);
    bool on_this_host(Window w);

    Display* display_;
    StopCheck stop_;
    std::unique_ptr<RecordAck> record_;
    Window root_;
    Atom wm_protocols_ = 0, net_wm_ping_ = 0, net_wm_pid_ = 0, net_supporting_wm_check_ = 0;
    Clock::duration slowest_{};
    Window cached_focus_ = 0, cached_target_ = 0, silent_target_ = 0;
    long ping_token_ = 0;
    bool events_since_confirm_ = false;
};

}  // namespace x11
