// The main panel's fixed texts and sizes (logical pixels).
#pragma once

#include <chrono>

#include "ui/style.h"
#include "ui/texts.h"

class ReceiverApp;

namespace ui {

struct Frame;

// Draws the main panel once from the application's state, calling its Start or
// Stop on a click; asks for the next frame within REDRAW_INTERVAL.
void update_frame(ReceiverApp& app, Frame& frame);

inline constexpr std::chrono::milliseconds REDRAW_INTERVAL{200};

inline constexpr float LARGE_GAP = 8.0f;
inline constexpr float SMALL_GAP = 4.0f;
inline constexpr float SEPARATOR_SLOT = 6.0f;
inline constexpr float DOT_SQUARE = 12.0f;
inline constexpr float DOT_RADIUS = 6.0f;
inline constexpr float BUTTON_HEIGHT = 40.0f;
inline constexpr ImU32 CONNECTED_COLOUR = rgb(76, 175, 80);
inline constexpr ImU32 NOT_CONNECTED_COLOUR = rgb(255, 87, 34);

}  // namespace ui
