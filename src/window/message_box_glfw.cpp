// The error message as a small dialog of the window shell, drawn like the main window.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>

#include "ui/style.h"
#include "ui/widgets.h"
#include "window/message_box.h"
#include "window/shell.h"

namespace {

constexpr int WIDTH = 340, HEIGHT = 130;  // logical pixels
constexpr float ICON_RADIUS = 16.0f;

void draw_error_sign(ImDrawList* draw, ImVec2 centre, float s) {
    // The cross's arms reach 6 logical pixels along each axis, about 8.5 from the centre, well
    // inside the 16-pixel disc.
    draw->AddCircleFilled(centre, ICON_RADIUS * s, ui::rgb(220, 53, 34));
    const float d = 6.0f * s;
    const ImU32 white = ui::rgb(255, 255, 255);
    draw->AddLine(ImVec2(centre.x - d, centre.y - d), ImVec2(centre.x + d, centre.y + d), white,
                  3 * s);
    draw->AddLine(ImVec2(centre.x - d, centre.y + d), ImVec2(centre.x + d, centre.y - d), white,
                  3 * s);
}

// One frame; true once the user has dismissed the message.
bool message_frame(const char* text, const ui::Frame& f) {
    const float s = f.scale;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::Begin(
        "message", nullptr,
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 o = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    draw_error_sign(draw, ImVec2(o.x + (8 + ICON_RADIUS) * s, o.y + (8 + ICON_RADIUS) * s), s);
    const float text_left = o.x + (16 + 2 * ICON_RADIUS) * s;
    // Wrapped: the system's words that some messages end in may be long.
    const ui::TextLayout layout =
        ui::layout_text(f.fonts.body, text, o.x + width - text_left - 4 * s);
    const ImRect text_box(text_left, o.y + 8 * s, text_left + layout.width,
                          o.y + 8 * s + layout.height());
    ui::selectable_text("text", text, layout, text_box, false, f.fonts.body, ui::TEXT_COLOUR);

    const float bw = 88 * s, bh = 28 * s;
    const ImRect button(o.x + width - bw, vp->Pos.y + vp->Size.y - 8 * s - bh, o.x + width,
                        vp->Pos.y + vp->Size.y - 8 * s);
    bool done = ui::push_button("ok", "OK", button, f.fonts.body, s);
    done |= ui::key_pressed(ImGuiKey_Enter) || ui::key_pressed(ImGuiKey_Escape);
    ImGui::End();
    return done;
}

}  // namespace

// Blocks in run_dialog until message_frame returns true or the window is closed, so the lambda can
// hold the bare text pointer.
void show_error_message(const char* caption, const char* text) {
    WindowOptions options{caption, WIDTH, HEIGHT, std::nullopt, false};
    // A message that cannot be shown is dropped.
    (void)run_dialog(options, [text](ui::Frame& f) { return message_frame(text, f); });
}

// The caption has no place on a terminal and is left out. fputs adds no line feed, so the text
// must bring its own.
void show_command_line_answer(const char*, const char* text) { std::fputs(text, stdout); }
