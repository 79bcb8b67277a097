// The user's keyboard map as the key planner sees it, read from the server,
// and the planner's bindings written back.
#pragma once

#include <X11/Xlib.h>

#include <vector>

#include "keyboard/x11/key_plan.h"

namespace x11 {

keyplan::Keymap read_keymap(Display* d);

// Writes bindings, neighbouring keycodes in one request so that targets reload
// their map as few times as possible. Only spare keycodes are ever written:
// rewriting a user's key through the core table could lose groups or levels it
// has.
void write_bindings(Display* d, const std::vector<keyplan::Binding>& bindings);

}  // namespace x11
