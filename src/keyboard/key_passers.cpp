#include "keyboard/key_passers.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace keys {

namespace {

// Lower-case names, matched whole against either part of the class (or the
// app id). One place: docs/typing.md lists the same programs.
constexpr std::array<std::string_view, 25> KNOWN = {
    // RDP clients
    "xfreerdp", "wlfreerdp", "sdl-freerdp", "org.remmina.remmina", "remmina", "rdesktop", "krdc",
    "org.kde.krdc", "org.gnome.connections", "gnome-connections", "vinagre",
    // VNC viewers
    "tigervnc viewer", "vncviewer", "xtightvncviewer", "ssvnc",
    // Virtual machine and SPICE windows
    "virtualbox machine", "virtualboxvm", "remote-viewer", "virt-viewer", "virt-manager",
    "org.gnome.boxes", "gnome-boxes", "qemu", "vmware", "vmplayer"};

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool known(std::string_view s) {
    if (s.empty()) return false;
    const std::string l = lower(s);
    // QEMU's windows are named after the emulator binary: qemu-system-x86_64.
    if (l.starts_with("qemu-system-") || l.starts_with("qemu ")) return true;
    return std::find(KNOWN.begin(), KNOWN.end(), l) != KNOWN.end();
}

}  // namespace

bool passes_keys_on(std::string_view name, std::string_view klass) {
    return known(name) || known(klass);
}

}  // namespace keys
