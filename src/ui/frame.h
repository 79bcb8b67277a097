// What the window shell hands to each frame of the panel.
#pragma once

#include <chrono>

struct ImFont;

namespace ui {

struct Fonts {
    ImFont* body = nullptr;     // labels and the button, 12.5 logical pixels
    ImFont* heading = nullptr;  // the heading, 18 logical pixels
};

struct Frame {
    Fonts fonts;
    float scale = 1.0f;  // logical to physical pixels (the window's content scale)
    // The latest moment by which the shell must run the next frame, even without input.
    std::chrono::steady_clock::time_point next_frame_by =
        std::chrono::steady_clock::time_point::max();

    void request_frame_within(std::chrono::milliseconds delay) {
        const auto at = std::chrono::steady_clock::now() + delay;
        if (at < next_frame_by) next_frame_by = at;
    }
};

}  // namespace ui
