// The native window: GLFW, an OpenGL context of any version and Dear ImGui with
// the renderer that context can run, drawing frames until the user closes it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "ui/frame.h"
#include "window/icon.h"

struct WindowOptions {
    std::string title;
    int width = 0;  // client area, logical pixels
    int height = 0;
    std::optional<Icon> icon;
    bool resizable = true;
};

// `draw` declares one frame; it says by `frame.next_frame_by` when the next one
// is due even without input. Returns when the window has been closed; a
// failure carries a description.
Result<void, std::string> run_window(const WindowOptions& options,
                                     const std::function<void(ui::Frame&)>& draw);

// A window of the same shell for a short dialog: `frame` draws one frame and
// returns true once the dialog is done. Returns when it is done or closed.
Result<void, std::string> run_dialog(const WindowOptions& options,
                                     const std::function<bool(ui::Frame&)>& frame);
