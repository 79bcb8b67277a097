// Which way a code is typed on Linux, or why it is not, decided per code from
// what the desktop offers and which window has the focus (the user moves
// between windows between scans). Each path says by its rule whether it
// reaches the focused window; walk() is the one place that decides, over the
// paths route.h lists. Pure, so that a table test reaches every case.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "keyboard/input_sink.h"
#include "keyboard/typing_path.h"
#include "keyboard/x_focus.h"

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

class XTestSink;
class VirtualKeyboard;
class PortalKeyboard;
class ScreenLock;

// What the routed sink holds while it checks a code, for the path the walk
// chose to be opened over: each connection is owned elsewhere (the sink, the
// Wayland side) and outlives the path made for the code.
struct LinuxWays {
    XTestSink* x11 = nullptr;  // none without an X server
    XFocus x_focus = XFocus::none;
    std::shared_ptr<VirtualKeyboard> keyboard;  // the compositor's, if it made one
    std::shared_ptr<PortalKeyboard> portal;     // this Start's session, if it is open
    ScreenLock* lock = nullptr;                 // none without the desktop's service
    std::stop_token stop;                       // the sink's Stop
    // Puts the user's own keymap back on the seat if one of ours is on it
    // (true when it did): XWayland's keymap is the seat's. Empty where no
    // virtual keyboard is made.
    std::function<bool()> users_keymap_back;
};

// One way in: its name for the tests, the rule by which it reaches the focused
// window (pure), and how it is opened for a code once the walk chose it.
struct PathEntry {
    std::string_view name;
    std::function<Reach(const Desktop&, XFocus)> reaches;
    std::function<std::unique_ptr<TypingPath>(LinuxWays&)> open;
};

// The path of `paths` that types the code: the desktop's own refusals first (a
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
