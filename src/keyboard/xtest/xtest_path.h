// XTest as a typing path: into the X server's focused window (XWayland's too).
#pragma once

#include "keyboard/walk.h"

PathEntry xtest_path();
