#include "keyboard/portal/portal_desktop.h"

#include "keyboard/desktop/bus.h"

namespace {

// The Shell that applies GNOME's input sources, and its input method.
constexpr const char* GNOME_SHELL = "org.gnome.Shell";
constexpr const char* IBUS = "org.freedesktop.IBus";
// Where KDE's compositor tells the active keyboard layout.
constexpr const char* KDE_KEYBOARD = "org.kde.keyboard";
constexpr const char* KDE_LAYOUTS_PATH = "/Layouts";
constexpr const char* KDE_LAYOUTS = "org.kde.KeyboardLayouts";

}  // namespace

PortalDesktop::PortalDesktop(sd_bus* bus) : bus_(bus) {
    mutter_ = has_owner("org.gnome.Mutter.RemoteDesktop");
    const bool shell = mutter_ && has_owner(GNOME_SHELL);
    input_method_ = shell && has_owner(IBUS);
    // The Shell's layouts are followed through the Settings portal's signal.
    if (shell) (void)sources_.follow(bus_);
}

bool PortalDesktop::has_owner(const char* name) {
    int owned = 0;
    bus::Message reply;
    return sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply.m, "s",
                              name) >= 0 &&
           sd_bus_message_read(reply.m, "b", &owned) >= 0 && owned;
}

ActiveLayout PortalDesktop::active(KeymapLayouts& layouts) {
    if (sources_.known()) {
        // GNOME Shell: the Shell puts the active layout in the keymap and
        // Mutter looks keysyms up there.
        const InputSource s = sources_.active();
        if (s.type != "xkb") return {&layouts.chars(std::nullopt), false, std::nullopt, true};
        if (const NamedLayout* named = sources_.layout_of(s.id))
            if (const auto i = layouts.index_of(named->name)) return {&layouts.chars(*i), true, i};
    } else if (const auto kde = kde_active_layout(); kde && *kde < layouts.names().size()) {
        // KDE tells which layout is active; its keys are typed by code.
        const LayoutChars& chars = layouts.chars(*kde);
        if (!chars.empty()) return {&chars, true, *kde};
    }
    // Where nothing tells, what every layout has counts.
    return {&layouts.chars(std::nullopt), false, std::nullopt};
}

// Which layout KDE has active (KWin serves org.kde.keyboard).
std::optional<std::uint32_t> PortalDesktop::kde_active_layout() {
    if (mutter_) return std::nullopt;
    bus::Message reply;
    std::uint32_t index = 0;
    if (sd_bus_call_method(bus_, KDE_KEYBOARD, KDE_LAYOUTS_PATH, KDE_LAYOUTS, "getLayout", nullptr,
                           &reply.m, "") < 0 ||
        sd_bus_message_read(reply.m, "u", &index) < 0)
        return std::nullopt;
    return index;
}

std::string PortalDesktop::layout_with(char32_t c, const ActiveLayout& active,
                                       KeymapLayouts& layouts) {
    if (sources_.known()) {
        for (const InputSource& s : sources_.sources()) {
            if (s.type != "xkb") continue;
            const NamedLayout* named = sources_.layout_of(s.id);
            if (named && named->chars.key(c) &&
                (!active.index || layouts.index_of(named->name) != active.index))
                return named->name;
        }
        return {};
    }
    // KDE: another layout of its keymap.
    if (!mutter_ && active.index)
        for (unsigned i = 0; i < layouts.names().size(); ++i)
            if (i != *active.index && layouts.chars(i).key(c)) return layouts.names()[i];
    return {};
}
