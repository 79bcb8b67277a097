#include "keyboard/walk.h"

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
