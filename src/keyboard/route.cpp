#include "keyboard/route.h"

#include "keyboard/portal/portal_path.h"
#include "keyboard/virtual_keyboard/virtual_keyboard_path.h"
#include "keyboard/xtest/xtest_path.h"

std::vector<PathEntry> route() {
    return {
        xtest_path(),             // an X11 window has the focus: XTest into the X server
        virtual_keyboard_path(),  // a native Wayland window on a wlroots compositor
        portal_path(),            // a native Wayland window on GNOME or KDE
    };
}

Result<const PathEntry*, Refusal::Why> walk(const std::vector<PathEntry>& paths, const Desktop& d,
                                            XFocus x_focus) {
    // A lock screen takes every key its compositor gets, XWayland's and a
    // program's too: a code there would be a failed login.
    if (d.screen_locked) return fail(Refusal::Why::screen_locked);
    // Nor on a guess when the desktop did not say.
    if (d.lock_unknown) return fail(Refusal::Why::lock_unknown);
    // The keys would go to whatever has the focus instead: swaylock's password
    // field, a launcher that runs what Enter picks.
    if (d.wayland && d.no_active_window) return fail(Refusal::Why::no_active_window);
    for (const PathEntry& path : paths) {
        const Reach reach = path.reaches(d, x_focus);
        switch (reach.kind) {
            case Reach::Kind::takes:
                return &path;
            case Reach::Kind::refuses:
                return fail(reach.why);
            case Reach::Kind::passes:
                break;
        }
    }
    // An X session whose server names no focused window; or no way in at all.
    return fail(d.x11 && !d.wayland ? Refusal::Why::no_window : Refusal::Why::no_way_in);
}
