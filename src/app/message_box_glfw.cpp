// The error message as a small window of our own, drawn like the main one.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/message_box.h"
#include "ui/fonts.h"
#include "ui/style.h"
#include "ui/widgets.h"

namespace {

constexpr int WIDTH = 340, HEIGHT = 130;  // logical pixels
constexpr float ICON_RADIUS = 16.0f;

// A white cross on a red disc. The disc is added first because a draw list paints in order. At
// scale 1 the cross spans 12 pixels of the disc's 32.
void draw_error_sign(ImDrawList* draw, ImVec2 centre, float s) {
    draw->AddCircleFilled(centre, ICON_RADIUS * s, ui::rgb(220, 53, 34));
    const float d = 6.0f * s;
    const ImU32 white = ui::rgb(255, 255, 255);
    draw->AddLine(ImVec2(centre.x - d, centre.y - d), ImVec2(centre.x + d, centre.y + d), white,
                  3 * s);
    draw->AddLine(ImVec2(centre.x - d, centre.y + d), ImVec2(centre.x + d, centre.y - d), white,
                  3 * s);
}

// One frame; true once the user has dismissed the message.
bool frame(const char* text, const ui::Fonts& fonts, float s) {
    // The ImGui window fills the whole native window, so the system's frame and caption serve as
    // the dialog's own.
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::Begin(
        "message", nullptr,
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 o = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    // At scale 1 the disc covers 8 to 40 pixels from the origin, and the text starts at 48,
    // leaving a gap of 8.
    draw_error_sign(draw, ImVec2(o.x + (8 + ICON_RADIUS) * s, o.y + (8 + ICON_RADIUS) * s), s);
    const float text_left = o.x + (16 + 2 * ICON_RADIUS) * s;
    const ui::TextLayout layout = ui::layout_text(fonts.body, text, 0.0f);
    const ImRect text_box(text_left, o.y + 8 * s, text_left + layout.width,
                          o.y + 8 * s + layout.height());
    ui::selectable_text("text", text, layout, text_box, false, fonts.body, ui::TEXT_COLOUR);

    const float bw = 88 * s, bh = 28 * s;
    // Placed from the bottom of the viewport, not below the text, so the text's height does not
    // move it. At scale 1 in a window 130 high it spans 94 to 122.
    const ImRect button(o.x + width - bw, vp->Pos.y + vp->Size.y - 8 * s - bh, o.x + width,
                        vp->Pos.y + vp->Size.y - 8 * s);
    bool done = ui::push_button("ok", "OK", button, fonts.body, s);
    const int enter = ImGui::GetKeyIndex(ImGuiKey_Enter);
    const int escape = ImGui::GetKeyIndex(ImGuiKey_Escape);
    // The false turns key repeat off: a key held down counts as one press.
    done |= ImGui::IsKeyPressed(enter, false) || ImGui::IsKeyPressed(escape, false);
    ImGui::End();
    return done;
}

}  // namespace

// Blocks until the message is dismissed, and returns without showing anything if GLFW or the
// window cannot be had. It starts and ends GLFW itself, and glfwTerminate destroys every window
// left, so call it on the main thread while no other GLFW window is in use.
void show_error_message(const char* caption, const char* text) {
    if (!glfwInit()) return;
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    float s = 1.0f, unused = 1.0f;
    // Asked of the monitor because the window's size needs the scale before there is a window.
    // Without a monitor it stays 1.
    if (GLFWmonitor* m = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(m, &s, &unused);
    if (s <= 0.0f) s = 1.0f;
    // Adding 0.5 rounds to the nearest pixel: at scale 1.25 the size is 425 by 163, from 162.5.
    GLFWwindow* window =
        glfwCreateWindow(static_cast<int>(WIDTH * s + 0.5f), static_cast<int>(HEIGHT * s + 0.5f),
                         caption, nullptr, nullptr);
    if (!window) {
        glfwTerminate();
        return;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().LogFilename = nullptr;
    ui::apply_style(ImGui::GetStyle(), s);
    // Loaded before the first frame, when the renderer backend uploads the font atlas.
    const ui::Fonts fonts = ui::load_fonts(*ImGui::GetIO().Fonts, s);
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");

    bool done = false;
    while (!done && !glfwWindowShouldClose(window)) {
        // Wakes for an event or after 0.1 s, so the frames that hover and click states need still
        // come when no further event does.
        glfwWaitEventsTimeout(0.1);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        done = frame(text, fonts, s);
        ImGui::Render();
        int w = 0, h = 0;
        // The viewport is in framebuffer pixels, which can differ from the window's own units.
        glfwGetFramebufferSize(window, &w, &h);
        glViewport(0, 0, w, h);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
    }
    // Undone in reverse order: the renderer backend frees its GL objects while the context is
    // current, and both backends need the ImGui context.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
}
