// The native window: GLFW, an OpenGL context and Dear ImGui, running frames of
// the application until the user closes it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/icon.h"
#include "result.h"

class ReceiverApp;

struct WindowOptions {
    std::string title;
    int width = 0;  // client area, logical pixels
    int height = 0;
    std::optional<Icon> icon;
};

// Called once, before the first frame, with the window's content scale.
using CreationHook = std::function<std::unique_ptr<ReceiverApp>(float scale)>;

// Returns when the window has been closed; a failure carries a description.
Result<void, std::string> run_window(const WindowOptions& options, const CreationHook& create);
