// What a program that passes keys on (an RDP client, a virtual machine's
// window) can be given over XTest, apart from any I/O: the keys of the active
// group alone. A spare keycode has no scancode on the other side, and a group
// locked here does not travel.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "keyboard/input_sink.h"
#include "keyboard/xtest/key_plan.h"

namespace x11 {

// Why such a program cannot take `code` in full: the first keystroke the
// active group (`active`) lacks, with the name (`group_name`, asked only
// then) of a layout of the user's that has it in `present`, to switch to here
// and on the other side.
std::optional<Refusal> pass_on_refusal(std::span<const Keystroke> code, const Index& active,
                                       const Index& present,
                                       const std::function<std::string(int group)>& group_name);

}  // namespace x11
