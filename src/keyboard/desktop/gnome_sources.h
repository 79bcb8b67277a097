// GNOME Shell's input sources, followed through the Settings portal: the
// user's layouts and input method engines, and which one the Shell has
// active as the user switches (Super+Space) or adds and removes them.
#pragma once

#include <systemd/sd-bus.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "keyboard/desktop/bus.h"
#include "keyboard/desktop/input_sources.h"
#include "keyboard/layout/layout_chars.h"

class GnomeSources {
  public:
    GnomeSources() = default;
    GnomeSources(const GnomeSources&) = delete;
    GnomeSources& operator=(const GnomeSources&) = delete;

    // Reads both settings and follows their changes, which arrive as the
    // bus is processed. False where the portal does not serve them.
    bool follow(sd_bus* bus);
    bool known() const { return known_; }
    InputSource active() const { return active_source(sources_, most_recent_); }
    const std::vector<InputSource>& sources() const { return sources_; }
    // The layout an "xkb" source names, with its characters; looked up once.
    const NamedLayout* layout_of(const std::string& id);

  private:
    static int on_changed(sd_bus_message* m, void* data, sd_bus_error*);
    bool read(sd_bus* bus, const char* key, std::vector<InputSource>& out);

    std::vector<InputSource> sources_, most_recent_;
    bool known_ = false;  // both were read
    bus::Slot slot_;
    std::unordered_map<std::string, std::optional<NamedLayout>> named_;
};
