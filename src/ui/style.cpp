#include "ui/style.h"

namespace ui {

void apply_style(ImGuiStyle& style, float scale) {
    style = ImGuiStyle();
    ImGui::StyleColorsDark(&style);
    // Only what the toolkit itself draws: the panel and the text. The button,
    // separator and selection are drawn by our widgets from the constants above.
    auto colour = [](ImU32 c) { return ImGui::ColorConvertU32ToFloat4(c); };
    style.Colors[ImGuiCol_WindowBg] = colour(PANEL_BACKGROUND);
    style.Colors[ImGuiCol_Text] = colour(TEXT_COLOUR);
    style.WindowPadding = ImVec2(PANEL_MARGIN, PANEL_MARGIN);
    style.ItemSpacing = ITEM_SPACING;
    style.WindowBorderSize = 0.0f;
    style.WindowRounding = 0.0f;
    style.ScaleAllSizes(scale);
}

}  // namespace ui
