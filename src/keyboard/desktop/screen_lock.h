// Whether the desktop's lock screen is up, as GNOME Shell (org.gnome.ScreenSaver)
// and KDE Plasma, xfce4-screensaver, mate-screensaver or light-locker
// (org.freedesktop.ScreenSaver) tell it on the session bus. On Wayland the
// compositor then hands every key to the lock screen, a program's keys too
// (the portal's, the virtual keyboard's, XWayland's), and nothing on the
// Wayland connection shows it; on X11 a locker that leaves the screen to the
// greeter on another console holds no grab here. Asked on both; and
// logind's LockedHint for the receiver's session on the system bus, which
// such lockers set.
#pragma once

#include <memory>
#include <stop_token>

class ScreenLock {
  public:
    enum class State {
        unlocked,   // the desktop says so, or no desktop on the bus keeps a lock screen
        locked,     // the desktop says its lock screen is up
        no_answer,  // the desktop's service did not answer in time
    };
    // Nothing without a session bus.
    static std::unique_ptr<ScreenLock> open();
    virtual ~ScreenLock() = default;
    // Asked before each code; a Stop ends the wait for the answer (no_answer).
    virtual State ask(std::stop_token stop) = 0;
};
