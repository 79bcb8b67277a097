#include "keyboard/desktop/gnome_sources.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr const char* SETTINGS = "org.freedesktop.portal.Settings";
constexpr const char* INPUT_SOURCES = "org.gnome.desktop.input-sources";

// Reads an a(ss) of input sources, wrapped in as many variants as it comes in
// (the Settings portal's Read wraps the value in two, its signal in one).
int read_sources(sd_bus_message* m, std::vector<InputSource>& out) {
    int r = 0;
    char type = 0;
    const char* contents = nullptr;
    while ((r = sd_bus_message_peek_type(m, &type, &contents)) > 0 && type == SD_BUS_TYPE_VARIANT) {
        if (std::strcmp(contents, "v") != 0 && std::strcmp(contents, "a(ss)") != 0) return -EINVAL;
        if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, contents)) < 0) return r;
    }
    if (r < 0) return r;
    out.clear();
    if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(ss)")) < 0) return r;
    const char *t = nullptr, *id = nullptr;
    while ((r = sd_bus_message_read(m, "(ss)", &t, &id)) > 0) out.push_back({t, id});
    return r;
}

}  // namespace

bool GnomeSources::follow(sd_bus* bus) {
    if (sd_bus_match_signal(bus, &slot_.s, bus::PORTAL, bus::PORTAL_PATH, SETTINGS,
                            "SettingChanged", on_changed, this) < 0)
        return false;
    known_ = read(bus, "sources", sources_) && read(bus, "mru-sources", most_recent_);
    return known_;
}

int GnomeSources::on_changed(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<GnomeSources*>(data);
    const char *ns = nullptr, *key = nullptr;
    if (sd_bus_message_read(m, "ss", &ns, &key) < 0 || std::strcmp(ns, INPUT_SOURCES) != 0)
        return 0;
    if (std::strcmp(key, "sources") == 0) (void)read_sources(m, self->sources_);
    if (std::strcmp(key, "mru-sources") == 0) (void)read_sources(m, self->most_recent_);
    return 0;
}

bool GnomeSources::read(sd_bus* bus, const char* key, std::vector<InputSource>& out) {
    bus::Message reply;
    return sd_bus_call_method(bus, bus::PORTAL, bus::PORTAL_PATH, SETTINGS, "Read", nullptr,
                              &reply.m, "ss", INPUT_SOURCES, key) >= 0 &&
           read_sources(reply.m, out) >= 0;
}

const NamedLayout* GnomeSources::layout_of(const std::string& id) {
    auto it = named_.find(id);
    if (it == named_.end()) it = named_.emplace(id, named_layout(id)).first;
    return it->second ? &*it->second : nullptr;
}
