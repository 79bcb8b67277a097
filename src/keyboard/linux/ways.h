// What the routed sink holds while it checks a code, for the path the walk
// chose to be opened over: each connection is owned elsewhere (the sink, the
// Wayland side) and outlives the path made for the code.
#pragma once

#include <memory>
#include <stop_token>

#include "keyboard/xtest/focus.h"

class XTestSink;
class VirtualKeyboard;
class PortalKeyboard;
class ScreenLock;

struct LinuxWays {
    XTestSink* x11 = nullptr;  // none without an X server
    XFocus x_focus = XFocus::none;
    std::shared_ptr<VirtualKeyboard> keyboard;  // the compositor's, if it made one
    std::shared_ptr<PortalKeyboard> portal;     // this Start's session, if it is open
    ScreenLock* lock = nullptr;                 // none without the desktop's service
    std::stop_token stop;                       // the sink's Stop
};
