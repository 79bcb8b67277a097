/*
 * Turns the server's XKB notices into a flag and a running count: the handler registered in the
 * constructor notes each one, `watch` selects them per keyboard, and `changed` drains the queue
 * through that handler before it hands the flag over and clears it.
 */
#include "keyboard/xtest/keymap_watch.h"

#include <X11/XKBlib.h>

#include <utility>

namespace x11 {

KeymapWatch::KeymapWatch(Display* d, DisplayEvents& events) : display_(d), events_(events) {
    events_.on_event([this](const XEvent& e) {
        if (e.type == xkb_event_) {
            changed_ = true;
            ++notices_;
        }
    });
}

void KeymapWatch::watch(std::span<const int> devices) {
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display_, &opcode, &xkb_event_, &error, &major, &minor)) return;
    constexpr unsigned long MASK =
        XkbNewKeyboardNotifyMask | XkbMapNotifyMask | XkbControlsNotifyMask;
    for (const int device : devices)
        XkbSelectEvents(display_, static_cast<unsigned>(device), MASK, MASK);
    // A change made before the selection took effect was never told, so the first read must happen
    // regardless.
    changed_ = true;
}

bool KeymapWatch::changed() {
    // Without the notices (no XKB), every batch reads the maps again.
    if (xkb_event_ < 0) return true;
    events_.take_queued();
    return std::exchange(changed_, false);
}

}  // namespace x11
