#include "keyboard/key_passers.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <span>
#include <string>

namespace keys {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Lower-case names, matched whole against either part of the class (or the
// app id). One place: docs/typing.md lists the same programs.
constexpr std::array<std::string_view, 25> LINUX_KNOWN = {
    // RDP clients
    "xfreerdp", "wlfreerdp", "sdl-freerdp", "org.remmina.remmina", "remmina", "rdesktop", "krdc",
    "org.kde.krdc", "org.gnome.connections", "gnome-connections", "vinagre",
    // VNC viewers
    "tigervnc viewer", "vncviewer", "xtightvncviewer", "ssvnc",
    // Virtual machine and SPICE windows
    "virtualbox machine", "virtualboxvm", "remote-viewer", "virt-viewer", "virt-manager",
    "org.gnome.boxes", "gnome-boxes", "qemu", "vmware", "vmplayer"};

bool linux_known(std::string_view s) {
    if (s.empty()) return false;
    const std::string l = lower(s);
    // QEMU's windows are named after the emulator binary: qemu-system-x86_64.
    if (l.starts_with("qemu-system-") || l.starts_with("qemu ")) return true;
    return std::find(LINUX_KNOWN.begin(), LINUX_KNOWN.end(), l) != LINUX_KNOWN.end();
}

struct WindowsEntry {
    std::string_view name;  // lower-case executable file name, or window class
    WindowsProgram kind;
    // What says so: where the program's own documentation or its users'
    // reports show that it reads scan codes (or key records).
    std::string_view source;
};

// Executable names. Remote Desktop's own client (mstsc.exe) is not here on
// purpose: it sends Unicode key events on as such (RDP's TS_UNICODE_KEYBOARD_EVENT),
// so the Unicode path reaches the remote side, whatever its layout.
constexpr WindowsEntry WINDOWS_EXES[] = {
    // Virtual machines' consoles: the guest gets scan codes.
    {"virtualboxvm.exe", WindowsProgram::passes_keys_on,
     "VirtualBox's VM window: keepassxreboot/keepassxc#1833"},
    {"vmware.exe", WindowsProgram::passes_keys_on,
     "VMware Workstation: the guest gets scan codes (its enhanced virtual keyboard)"},
    {"vmplayer.exe", WindowsProgram::passes_keys_on, "VMware Player: as Workstation"},
    {"vmware-vmx.exe", WindowsProgram::passes_keys_on, "VMware's VM process"},
    {"vmconnect.exe", WindowsProgram::passes_keys_on,
     "Hyper-V Virtual Machine Connection (basic session: scan codes)"},
    // VNC viewers: a keysym per physical key; VK_PACKET had none.
    {"vncviewer.exe", WindowsProgram::passes_keys_on,
     "TigerVNC, RealVNC and UltraVNC viewers: TigerVNC/tigervnc#1847"},
    {"vncviewer64.exe", WindowsProgram::passes_keys_on, "TigerVNC's 64-bit viewer"},
    {"tvnviewer.exe", WindowsProgram::passes_keys_on, "TightVNC viewer"},
    // Remote-control tools.
    {"anydesk.exe", WindowsProgram::passes_keys_on, "AnyDesk: keys by scan code"},
    {"teamviewer.exe", WindowsProgram::passes_keys_on, "TeamViewer: keys by scan code"},
    {"rustdesk.exe", WindowsProgram::passes_keys_on, "RustDesk: rustdesk/rustdesk#366"},
    // VDI clients.
    {"wfica32.exe", WindowsProgram::passes_keys_on,
     "Citrix Workspace's session: characters become '?' (samhocevar/wincompose#356, "
     "TolikPylypchuk/SharpHook#113)"},
    {"cdviewer.exe", WindowsProgram::passes_keys_on, "Citrix Desktop Viewer: as wfica32"},
    {"vmware-view.exe", WindowsProgram::passes_keys_on, "VMware Horizon client"},
    {"vmware-remotemks.exe", WindowsProgram::passes_keys_on, "VMware Horizon's remote console"},
    {"workspaces.exe", WindowsProgram::passes_keys_on, "Amazon WorkSpaces client"},
    // Windows Terminal: a console host of its own.
    {"windowsterminal.exe", WindowsProgram::console, "Windows Terminal"},
};

// Window classes, where the executable does not say: the classic console's
// window belongs to conhost but reports its client (cmd.exe, powershell.exe).
constexpr WindowsEntry WINDOWS_CLASSES[] = {
    {"consolewindowclass", WindowsProgram::console, "the classic console (conhost)"},
    {"cascadia_hosting_window_class", WindowsProgram::console, "Windows Terminal"},
    {"wineconsoleclass", WindowsProgram::console, "Wine's console (conhost)"},
};

WindowsProgram look_up(std::span<const WindowsEntry> table, std::string_view name) {
    const std::string l = lower(name);
    for (const WindowsEntry& e : table)
        if (e.name == l) return e.kind;
    return WindowsProgram::ordinary;
}

}  // namespace

bool passes_keys_on(std::string_view name, std::string_view klass) {
    return linux_known(name) || linux_known(klass);
}

bool reads_utf16_units(std::string_view app_id) {
    // Chromium cuts a key's character to 16 bits (U+1F600 arrives as U+F600)
    // and joins surrogates typed one after the other. Its windows and those of
    // the browsers built on it name themselves so; `--app` windows too
    // ("chrome-<site>-Default").
    static constexpr std::string_view CHROMIUM_FAMILY[] = {
        "chromium",      "chrome",  "google-chrome", "microsoft-edge",
        "brave-browser", "vivaldi", "opera",         "yandex-browser"};
    const std::string id = lower(app_id);
    for (std::string_view family : CHROMIUM_FAMILY)
        if (id.starts_with(family)) return true;
    return false;
}

bool java_focus_proxy(std::string_view name, std::string_view klass) {
    // U+1F600 arrived as U+F600 in a Java text field.
    return name == "Focus-Proxy-Window" && klass == "FocusProxy";
}

WindowsProgram windows_program(std::string_view exe, std::string_view klass) {
    if (const auto by_class = look_up(WINDOWS_CLASSES, klass); by_class != WindowsProgram::ordinary)
        return by_class;
    const std::string l = lower(exe);
    // QEMU's windows are named after the emulator: qemu-system-x86_64w.exe.
    if (l.starts_with("qemu-system-")) return WindowsProgram::passes_keys_on;
    return look_up(WINDOWS_EXES, exe);
}

}  // namespace keys
