// What a program that passes keys on (an RDP client) can be given from the
// virtual keyboard, apart from any I/O. It reads key numbers: only the keys
// of the user's first layout reach the other side, and a layout switched here
// does not travel.
#pragma once

#include <optional>
#include <span>

#include "keyboard/input_sink.h"
#include "keyboard/layout/user_layout.h"

namespace wayland {

// Why such a program cannot take `code` in full on the user's keymap
// (`layout`; none where the seat has not told of it): the first keystroke
// that is not on the first layout, with the name of the layout that has it.
std::optional<Refusal> pass_on_refusal(std::span<const Keystroke> code, const UserLayout* layout);

}  // namespace wayland
