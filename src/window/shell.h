// The native window: GLFW, an OpenGL context of any version and Dear ImGui with
// the renderer that context can run, drawing frames until the user closes it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "ui/frame.h"
#include "window/icon.h"

class ReceiverApp;

struct WindowOptions {
    std::string title;
    int width = 0;  // client area, logical pixels
    int height = 0;
    std::optional<Icon> icon;
    bool resizable = true;
};

// Called once, before the first frame, with the window's content scale.
using CreationHook = std::function<std::unique_ptr<ReceiverApp>(float scale)>;

// Returns when the window has been closed; a failure carries a description.
Result<void, std::string> run_window(const WindowOptions& options, const CreationHook& create);

// A window of the same shell for a short dialog: `frame` draws one frame and
// returns true once the dialog is done. Returns when it is done or closed.
Result<void, std::string> run_dialog(const WindowOptions& options,
                                     const std::function<bool(ui::Frame&)>& frame);
