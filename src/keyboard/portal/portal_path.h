// The RemoteDesktop portal as a typing path: into a native window on GNOME or
// KDE, over the session the user allowed at Start.
#pragma once

#include "keyboard/walk.h"

PathEntry portal_path();
