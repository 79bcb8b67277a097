// The presses of one stretch of a plan (keymap_plan.h, user_layout.h) on the
// virtual keyboard, at the programs' pace, with no modifier left on after.
#pragma once

#include <vector>

#include "base/stop_wait.h"
#include "keyboard/layout/keymap_plan.h"
#include "keyboard/layout/user_layout.h"
#include "keyboard/virtual_keyboard/compositor_link.h"
#include "keyboard/virtual_keyboard/program_pace.h"

namespace wayland {

class KeyPresses {
  public:
    KeyPresses(CompositorLink& link, ProgramPace& pace) : link_(link), pace_(pace) {}
    // Presses the keys of one stretch, on the user's keymap (`layout`) or on
    // one of ours (none); false when told to stop between them.
    bool press_all(const std::vector<Press>& presses, StopWait& stop, const UserLayout* layout);

  private:
    bool press_with_state(const std::vector<Press>& presses, StopWait& stop);
    bool press_with_keys(const std::vector<Press>& presses, StopWait& stop,
                         const UserLayout& layout);

    CompositorLink& link_;
    ProgramPace& pace_;
};

}  // namespace wayland
