// Which way a code is typed on Linux, or why it is not, decided per code from
// what the desktop offers and which window has the focus (the user moves
// between windows between scans). route() lists the paths in the order they
// are tried; walk() is the one place that decides. Both are pure, so that a
// table test reaches every case.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "keyboard/input_sink.h"
#include "keyboard/typing_path.h"
#include "keyboard/xtest/focus.h"

struct Desktop {
    bool x11 = false;               // an X server (or XWayland) we can type into
    bool wayland = false;           // a Wayland session (WAYLAND_DISPLAY is set)
    bool virtual_keyboard = false;  // the compositor gave us a virtual keyboard
    // The compositor's window list shows no window with the focus, native or
    // XWayland's (a screen locker, an empty workspace or a launcher has it);
    // false where there is no such list.
    bool no_active_window = false;
    bool portal = false;         // a RemoteDesktop session is running
    bool portal_ended = false;   // this Start's session was ended by the desktop
    bool screen_locked = false;  // the desktop's lock screen is up
    bool lock_unknown = false;   // its screen-lock service did not answer in time
};

// What one path makes of the focused window: it types there; it cannot, and
// the next path is asked; or the keys must not go there at all, whichever
// path would take them.
struct Reach {
    enum class Kind : std::uint8_t { takes, passes, refuses };
    Kind kind = Kind::passes;
    Refusal::Why why = Refusal::Why::no_way_in;  // for `refuses`

    static Reach takes() { return {Kind::takes}; }
    static Reach passes() { return {Kind::passes}; }
    static Reach refuses(Refusal::Why why) { return {Kind::refuses, why}; }
};

// What the routed sink holds for this code, over which a path is opened
// (linux/ways.h).
struct LinuxWays;

// One way in: its name for the tests, the rule by which it reaches the focused
// window (pure), and how it is opened for a code once the walk chose it.
struct PathEntry {
    std::string_view name;
    std::function<Reach(const Desktop&, XFocus)> reaches;
    std::function<std::unique_ptr<TypingPath>(LinuxWays&)> open;
};

// The paths, in the order they are tried: each in a folder of its own, one
// line here.
std::vector<PathEntry> route();

// The path of `paths` that types `code`: the desktop's own refusals first (a
// lock screen takes any path's keys), then the first path that takes the
// focused window; or why none may.
Result<const PathEntry*, Refusal::Why> walk(const std::vector<PathEntry>& paths,
                                            const Desktop& desktop, XFocus x_focus);

// Whether the X server's focus decides the way: an X11 window (the
// receiver's own included) or a grab has the keyboard.
inline bool x_focus_decides(const Desktop& desktop, XFocus x_focus) {
    return desktop.x11 && x_focus != XFocus::none;
}

// Whether the walk needs the Wayland side's facts (the virtual keyboard, the
// portal) for this focus: only where the X server's focus does not decide.
inline bool needs_wayland_facts(const Desktop& desktop, XFocus x_focus) {
    return desktop.wayland && !x_focus_decides(desktop, x_focus);
}
