// The Wayland virtual keyboard as a typing path: into a native window on a
// wlroots compositor.
#pragma once

#include "keyboard/walk.h"

PathEntry virtual_keyboard_path();
