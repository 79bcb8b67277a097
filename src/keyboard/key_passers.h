// Programs that pass the keys they get on to another computer or a virtual
// machine: RDP clients, VNC viewers, virtual machine and SPICE windows. They
// turn each key's number into the other side's key (a scancode, or the
// keysym the key has here), so only keys the user's own layout has arrive as
// typed: a spare keycode bound to a character has no scancode and is dropped
// on the way, and a layout group switched here does not travel. Such a
// program also holds the keyboard for itself while it has the focus (its
// "keyboard capture"), which is no lock.
//
// Nothing in the X server or the Wayland protocols says that a program
// forwards keys, so they are known by name: the window's class (X11
// WM_CLASS, either part) or its Wayland app id.
#pragma once

#include <string_view>

namespace keys {

bool passes_keys_on(std::string_view name, std::string_view klass);

}  // namespace keys
