// The window's look: dark panel, white text, green rounded buttons.
#pragma once

#include <imgui.h>

namespace ui {

inline constexpr ImU32 rgb(int r, int g, int b) { return IM_COL32(r, g, b, 255); }

// One state of a widget's look, in logical pixels.
struct Look {
    ImU32 fill;
    ImU32 border;  // drawn only when border_width > 0
    float border_width;
    float expansion;  // how far the frame is drawn outside the widget's rectangle
    float radius;
    ImU32 text;
};

inline constexpr Look BUTTON_REST{rgb(46, 160, 67), 0, 0.0f, 0.0f, 12.0f, rgb(255, 255, 255)};
inline constexpr Look BUTTON_HOVERED{rgb(60, 190, 85),  rgb(150, 150, 150), 1.0f, 1.0f, 12.0f,
                                     rgb(255, 255, 255)};
inline constexpr Look BUTTON_ACTIVE{rgb(30, 112, 46),  rgb(255, 255, 255), 1.0f, 1.0f, 12.0f,
                                    rgb(255, 255, 255)};

inline constexpr ImU32 PANEL_BACKGROUND = rgb(27, 27, 27);
inline constexpr ImU32 TEXT_COLOUR = rgb(255, 255, 255);
inline constexpr ImU32 STRONG_TEXT_COLOUR = rgb(255, 255, 255);
inline constexpr ImU32 SEPARATOR_COLOUR = rgb(60, 60, 60);
inline constexpr ImU32 SELECTION_COLOUR = rgb(0, 92, 128);

inline constexpr float BODY_TEXT_SIZE = 12.5f;
inline constexpr float HEADING_TEXT_SIZE = 18.0f;
inline constexpr float INTERACTIVE_HEIGHT = 18.0f;
inline constexpr float PANEL_MARGIN = 8.0f;
inline const ImVec2 ITEM_SPACING{8.0f, 3.0f};

// Starts from the toolkit's dark theme and installs the receiver's look, scaled
// to `scale` physical pixels per logical pixel.
void apply_style(ImGuiStyle& style, float scale);

}  // namespace ui
