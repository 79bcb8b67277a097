// Programs that pass the keys they get on to another computer or a virtual
// machine: RDP clients, VNC viewers, virtual machine and SPICE windows,
// remote-control and VDI clients. They turn each key's number into the other
// side's key (a scancode, or the keysym the key has here), so only keys the
// user's own layout has arrive as typed: a spare keycode bound to a character
// (X11), or a Unicode key event (Windows' VK_PACKET, which carries no scan
// code), is dropped on the way, and a layout switched here does not travel.
// Such a program also holds the keyboard for itself while it has the focus
// (its "keyboard capture"), which is no lock.
//
// Other quirks of programs that the receiver must know by name are here too
// (one table of programs): those that read a character as UTF-16 units.
//
// Windows consoles are in the same table: their programs read key records
// (the virtual key and scan code of each key), so they get the layout's own
// keys too.
//
// Nothing in the X server, the Wayland protocols or Windows says that a
// program forwards keys, so they are known by name: on X11 the window's class
// (WM_CLASS, either part) or its Wayland app id; on Windows the executable's
// file name (the most stable name), or the window class where one file
// serves several roles.
#pragma once

#include <cstdint>
#include <string_view>

namespace keys {

bool passes_keys_on(std::string_view name, std::string_view klass);

// Programs that read a key's character as one UTF-16 unit (a character past
// U+FFFF must come as its two surrogates, each on a key): Chromium and the
// browsers built on it, by their Wayland app id.
bool reads_utf16_units(std::string_view app_id);

// Java's toolkit keeps the X focus on a window of its own inside its frames,
// known by its WM_CLASS; it also reads a keysym's character as one UTF-16 unit.
bool java_focus_proxy(std::string_view name, std::string_view klass);

// What a Windows window makes of injected keys.
enum class WindowsProgram : std::uint8_t {
    ordinary,        // turns Unicode key events into text
    console,         // a console: its programs read key records
    passes_keys_on,  // forwards real keys (scan codes) only
};

// `exe` is the file name of the window's program (no folder), `klass` its
// window class; both matched without regard to case.
WindowsProgram windows_program(std::string_view exe, std::string_view klass);

}  // namespace keys
