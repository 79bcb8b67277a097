#include "ui/style.h"

namespace ui {

void apply_style(ImGuiStyle& style, float scale) {
    style = ImGuiStyle();
    ImGui::StyleColorsDark(&style);
    auto colour = [](ImU32 c) { return ImGui::ColorConvertU32ToFloat4(c); };
    style.Colors[ImGuiCol_WindowBg] = colour(PANEL_BACKGROUND);
    style.Colors[ImGuiCol_Text] = colour(TEXT_COLOUR);
    style.Colors[ImGuiCol_Separator] = colour(SEPARATOR_COLOUR);
    style.Colors[ImGuiCol_TextSelectedBg] = colour(SELECTION_COLOUR);
    style.Colors[ImGuiCol_Button] = colour(BUTTON_REST.fill);
    style.Colors[ImGuiCol_ButtonHovered] = colour(BUTTON_HOVERED.fill);
    style.Colors[ImGuiCol_ButtonActive] = colour(BUTTON_ACTIVE.fill);
    style.FrameRounding = BUTTON_REST.radius;
    style.WindowPadding = ImVec2(PANEL_MARGIN, PANEL_MARGIN);
    style.ItemSpacing = ITEM_SPACING;
    style.WindowBorderSize = 0.0f;
    style.WindowRounding = 0.0f;
    style.ScaleAllSizes(scale);
}

}  // namespace ui
