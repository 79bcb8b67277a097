// What kind of desktop is behind the RemoteDesktop portal, and how it takes
// keys: the portal does not say, but the desktop's services on the session
// bus do. Every difference between GNOME and KDE that typing meets is here.
//
// GNOME (Mutter and its Shell): the Shell keeps the user's layouts as input
// sources and applies them itself, and hands every key to its input method
// (IBus) before the window gets it. KDE (KWin): it tells which layout of its
// keymap is active, and its portal looks keysyms up in the first layout.
// Both drop a program that falls behind on its keys (measured: KWin 5.27,
// and Mutter 43 with libwayland 1.21 once a stopped window's socket filled).
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <optional>
#include <string>

#include "keyboard/desktop/gnome_sources.h"
#include "keyboard/layout/layout_chars.h"
#include "keyboard/portal/portal_plan.h"

// Which layout the desktop types with, as far as it tells.
struct ActiveLayout {
    const LayoutChars* chars = nullptr;
    bool known = false;  // one layout, named by the desktop (else what every layout has)
    std::optional<unsigned> index;
    bool engine = false;  // the active source is an input method engine, not a layout
};

class PortalDesktop {
  public:
    // Learns the desktop from `bus` (the session bus, not owned: it must
    // outlive this) and follows its layouts there.
    explicit PortalDesktop(sd_bus* bus);
    PortalDesktop(const PortalDesktop&) = delete;
    PortalDesktop& operator=(const PortalDesktop&) = delete;

    bool mutter() const { return mutter_; }
    // GNOME Shell's input method sits between the keys and the window.
    bool input_method() const { return input_method_; }

    // What the desktop types now, of `layouts` (its keymap's), asked again
    // before each code since the user may switch between scans.
    ActiveLayout active(KeymapLayouts& layouts);
    // Another of the user's layouts that would type `c`, to switch to.
    std::string layout_with(char32_t c, const ActiveLayout& active, KeymapLayouts& layouts);
    // How characters go to this desktop.
    PortalKeys keys_for(const ActiveLayout& active) const {
        return portal_keys_for(active.known, mutter_, input_method_, active.engine);
    }

  private:
    bool has_owner(const char* name);
    std::optional<std::uint32_t> kde_active_layout();

    sd_bus* bus_;
    bool mutter_ = false, input_method_ = false;
    GnomeSources sources_;
};
