// The Wayland ways in, shared by the sinks of successive phone connections
// (the server serves one phone at a time, so one sink types at a time).
//
// The virtual keyboard is made at Start (see system_session_starter), before
// any phone is taken: on a seat with no other keyboard, programs bind their
// keyboard only once ours appears, and keys sent before that are lost (Qt
// loses the whole first code). Not earlier: the window thread must not wait
// on a compositor that no Stop can cut short.
#pragma once

#include <memory>
#include <mutex>
#include <stop_token>

class VirtualKeyboard;
class PortalKeyboard;

class WaylandSide {
  public:
    // The keyboard, made again if the compositor dropped it (a restart). A
    // compositor that does not offer one (GNOME, KDE) is asked again only
    // when `ask_again` (at Start), not for every code. The lock is not held
    // while the compositor is asked; a Stop ends the asking.
    std::shared_ptr<VirtualKeyboard> keyboard(std::stop_token stop, bool ask_again = false);

    // The running portal session, if the desktop still keeps it open.
    std::shared_ptr<PortalKeyboard> portal();
    // Whether this Start had a session that the desktop has closed since.
    bool portal_ended();
    void set_portal(std::shared_ptr<PortalKeyboard> p);

  private:
    std::mutex m_;
    std::shared_ptr<VirtualKeyboard> kb_;
    bool not_offered_ = false;
    std::shared_ptr<PortalKeyboard> portal_;
};

// One for the process, from the first use until exit; none off Wayland.
std::shared_ptr<WaylandSide> wayland_side();
