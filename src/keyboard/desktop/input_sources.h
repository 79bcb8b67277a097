// GNOME Shell's input sources as its settings keep them
// (org.gnome.desktop.input-sources): which one is active, the way the Shell
// itself picks it. Pure.
#pragma once

#include <span>
#include <string>

struct InputSource {
    std::string type;  // "xkb" (a layout) or "ibus" (an input method)
    std::string id;    // "us", "us+dvorak"; an IBus engine's name
    bool operator==(const InputSource&) const = default;
};

// The source the Shell has active, from `sources` and `mru-sources` (most
// recently used first, written each time the user switches).
InputSource active_source(std::span<const InputSource> sources,
                          std::span<const InputSource> most_recent);
