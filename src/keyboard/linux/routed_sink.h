// The Linux sink: for each code it gathers the desktop's facts, walks the
// paths (walk.h) and hands the code's keys to the one that takes the
// focused window.
#pragma once

#include <memory>
#include <stop_token>
#include <vector>

#include "keyboard/desktop/screen_lock.h"
#include "keyboard/input_sink.h"
#include "keyboard/linux/wayland_side.h"
#include "keyboard/walk.h"
#include "keyboard/xtest/sink_x11.h"

// Over `paths` (route() in the program); `x11`, `wayland` and `lock` are
// each absent where the session has none.
std::unique_ptr<InputSink> routed_sink(std::vector<PathEntry> paths, std::unique_ptr<XTestSink> x11,
                                       std::shared_ptr<WaylandSide> wayland,
                                       std::unique_ptr<ScreenLock> lock, std::stop_token stop);
