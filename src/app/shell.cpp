/*
 * Opens the native window, attaches OpenGL and Dear ImGui to it and runs the application's frames
 * until the user closes it. GLFW callbacks set flags in a WindowEvents owned by run_window; from
 * these and from the time the last frame asked for, the loop decides whether to poll, sleep until
 * that time or sleep until an event. Each frame is built by ui::update_frame and hashed, and is
 * not presented if only time had passed and the hash equals that of the frame on screen. Guard
 * objects release what was set up in reverse order, also when a later step fails.
 */
#include "app/shell.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <chrono>
#include <cstdint>

#include "app/receiver_app.h"
#include "ui/fonts.h"
#include "ui/frame.h"
#include "ui/panel.h"
#include "ui/style.h"

namespace {

using Clock = std::chrono::steady_clock;

// The toolkit settles hover and click states over a few frames after input.
constexpr int FRAMES_AFTER_INPUT = 3;

// Set by the callbacks and cleared by the loop. Plain bools are enough, since GLFW runs the
// callbacks inside calls made on the window thread.
struct WindowEvents {
    bool input = false;
    bool scale_changed = false;
};

// The user pointer must be set before watch_input installs the callbacks, as each of them
// dereferences it.
WindowEvents& events_of(GLFWwindow* w) {
    return *static_cast<WindowEvents*>(glfwGetWindowUserPointer(w));
}
void note_input(GLFWwindow* w) { events_of(w).input = true; }

// Installed before the toolkit's own callbacks, which then chain to these.
void watch_input(GLFWwindow* w) {
    glfwSetCursorPosCallback(w, [](GLFWwindow* x, double, double) { note_input(x); });
    glfwSetCursorEnterCallback(w, [](GLFWwindow* x, int) { note_input(x); });
    glfwSetMouseButtonCallback(w, [](GLFWwindow* x, int, int, int) { note_input(x); });
    glfwSetScrollCallback(w, [](GLFWwindow* x, double, double) { note_input(x); });
    glfwSetKeyCallback(w, [](GLFWwindow* x, int, int, int, int) { note_input(x); });
    glfwSetCharCallback(w, [](GLFWwindow* x, unsigned) { note_input(x); });
    glfwSetWindowFocusCallback(w, [](GLFWwindow* x, int) { note_input(x); });
    glfwSetWindowSizeCallback(w, [](GLFWwindow* x, int, int) { note_input(x); });
    glfwSetWindowRefreshCallback(w, [](GLFWwindow* x) { note_input(x); });
    // Also noted as input, so that a sleeping loop runs a frame and gets to the rebuild.
    glfwSetWindowContentScaleCallback(w, [](GLFWwindow* x, float, float) {
        events_of(x).scale_changed = true;
        note_input(x);
    });
}

// A fingerprint of everything a frame draws (FNV-1a over vertices, indices and
// commands), to skip presenting a frame identical to the one on screen.
std::uint64_t hash_of(const ImDrawData* data) {
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    for (int i = 0; i < data->CmdListsCount; ++i) {
        const ImDrawList* list = data->CmdLists[i];
        mix(list->VtxBuffer.Data, list->VtxBuffer.size_in_bytes());
        mix(list->IdxBuffer.Data, list->IdxBuffer.size_in_bytes());
        for (const ImDrawCmd& c : list->CmdBuffer) {
            // Field by field, not the whole command, whose padding bytes could differ between
            // equal commands.
            mix(&c.ClipRect, sizeof c.ClipRect);
            mix(&c.TextureId, sizeof c.TextureId);
            mix(&c.ElemCount, sizeof c.ElemCount);
            mix(&c.IdxOffset, sizeof c.IdxOffset);
            mix(&c.VtxOffset, sizeof c.VtxOffset);
        }
    }
    // Makes a resize count as a change even if the vertices come out the same.
    mix(&data->DisplaySize, sizeof data->DisplaySize);
    return h;
}

// Copies GLFW's description into the result, because the text does not outlast glfwTerminate,
// which a failed run_window goes on to call. With no error recorded, only the given words remain.
std::string glfw_failure(const char* what) {
    const char* description = nullptr;
    glfwGetError(&description);
    return std::string(what) + (description ? std::string(": ") + description : std::string());
}

// Rounds to the nearest pixel for the positive sizes used here: 101 at scale 1.5 is 151.5 and
// gives 152.
int scaled(int logical, float scale) { return static_cast<int>(logical * scale + 0.5f); }

float monitor_scale() {
    float x = 1.0f, y = 1.0f;
    if (GLFWmonitor* m = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(m, &x, &y);
    return x > 0.0f ? x : 1.0f;
}

float content_scale(GLFWwindow* w) {
    float x = 1.0f, y = 1.0f;
    glfwGetWindowContentScale(w, &x, &y);
    return x > 0.0f ? x : 1.0f;
}

// Fonts are rasterised at the scale so text stays crisp; sizes follow it.
ui::Fonts rebuild_for_scale(float scale) {
    ui::Fonts fonts = ui::load_fonts(*ImGui::GetIO().Fonts, scale);
    ui::apply_style(ImGui::GetStyle(), scale);
    // The old texture still holds glyphs at the former scale, so it is replaced by one made from
    // the new atlas.
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
    ImGui::GetIO().Fonts->ClearTexData();  // the texture holds it now
    return fonts;
}

}  // namespace

Result<void, std::string> run_window(const WindowOptions& options, const CreationHook& create) {
    if (!glfwInit()) return fail(glfw_failure("cannot start the window system"));
    // Declared first, so it runs last, after the window and the GUI are gone.
    struct Terminate {
        ~Terminate() { glfwTerminate(); }
    } terminate;

    // Hints apply to windows created later, so they come before glfwCreateWindow.
    glfwWindowHintString(GLFW_X11_CLASS_NAME, options.title.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.title.c_str());
    // Sizes are logical pixels: open at the scale of the screen it will be on.
    const float initial_scale = monitor_scale();
    GLFWwindow* window = glfwCreateWindow(scaled(options.width, initial_scale),
                                          scaled(options.height, initial_scale),
                                          options.title.c_str(), nullptr, nullptr);
    if (!window) return fail(glfw_failure("cannot create the window"));
    struct Destroy {
        GLFWwindow* w;
        ~Destroy() { glfwDestroyWindow(w); }
    } destroy{window};
    // The first size assumed the primary monitor. If the window opened on a screen with another
    // scale, it is resized: a width of 400 opened at scale 1 becomes 600 at 1.5.
    if (const float s = content_scale(window); s != initial_scale)
        glfwSetWindowSize(window, scaled(options.width, s), scaled(options.height, s));

    WindowEvents events;
    glfwSetWindowUserPointer(window, &events);
    if (options.icon) {
        // GLFW's struct wants a non-const pointer, but the pixels are only read and are copied
        // before glfwSetWindowIcon returns.
        GLFWimage image{options.icon->width, options.icon->height,
                        const_cast<unsigned char*>(options.icon->rgba.data())};
        glfwSetWindowIcon(window, 1, &image);
    }
    glfwMakeContextCurrent(window);
    // Makes the swap wait for the display's refresh, which paces the loop while it polls.
    glfwSwapInterval(1);
    watch_input(window);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    struct DestroyContext {
        ~DestroyContext() { ImGui::DestroyContext(); }
    } destroy_context;
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing is kept between runs
    io.LogFilename = nullptr;
    if (!ImGui_ImplGlfw_InitForOpenGL(window, true))
        return fail(std::string("cannot attach the GUI to the window"));
    // Each guard is declared after its step has succeeded, so a failure undoes only what was done.
    struct ShutdownGlfw {
        ~ShutdownGlfw() { ImGui_ImplGlfw_Shutdown(); }
    } shutdown_glfw;
    if (!ImGui_ImplOpenGL3_Init("#version 130"))
        return fail(std::string("OpenGL 3.0 or later is needed"));
    struct ShutdownGl {
        ~ShutdownGl() { ImGui_ImplOpenGL3_Shutdown(); }
    } shutdown_gl;

    ui::Frame frame;
    frame.scale = content_scale(window);
    frame.fonts = ui::load_fonts(*io.Fonts, frame.scale);
    // Created once the window's real scale is known, and declared after the guards so that it is
    // destroyed before the window and the GUI.
    std::unique_ptr<ReceiverApp> app = create(frame.scale);

    int extra_frames = FRAMES_AFTER_INPUT;
    std::uint64_t on_screen = 0;  // what the last presented frame drew
    Clock::time_point next_frame_by = Clock::now();
    while (!glfwWindowShouldClose(window)) {
        // Frames still owed after input must not sleep. Otherwise the loop sleeps until an event,
        // or until the requested time if there is one; a time already past gives no wait.
        if (extra_frames > 0) {
            glfwPollEvents();
        } else if (next_frame_by == Clock::time_point::max()) {
            glfwWaitEvents();
        } else {
            const auto wait = std::chrono::duration<double>(next_frame_by - Clock::now()).count();
            if (wait > 0) glfwWaitEventsTimeout(wait);
        }
        if (events.input) {
            events.input = false;
            extra_frames = FRAMES_AFTER_INPUT;
        }
        if (extra_frames == 0 && Clock::now() < next_frame_by) continue;  // woken for nothing
        // A frame run only because time passed may draw exactly what is on screen.
        const bool timer_only = extra_frames == 0;
        // Counted down after timer_only is taken, so all three frames after an input are presented
        // even if they draw the same.
        if (extra_frames > 0) --extra_frames;

        // Done here because the fonts may not change once NewFrame has been called.
        if (events.scale_changed) {
            events.scale_changed = false;
            frame.scale = content_scale(window);
            frame.fonts = rebuild_for_scale(frame.scale);
        }
        ImGui_ImplOpenGL3_NewFrame();  // uploads the font atlas on the first frame
        // Frees the copy of the pixels in main memory once the texture has them; on later frames
        // there is nothing left to free.
        ImGui::GetIO().Fonts->ClearTexData();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        // Reset each time, so a frame that asks for no later one lets the loop sleep until an
        // event.
        frame.next_frame_by = Clock::time_point::max();
        ui::update_frame(*app, frame);
        // Taken before the frame may be skipped below; otherwise the old time, already past, would
        // make the loop spin.
        next_frame_by = frame.next_frame_by;
        ImGui::Render();
        const std::uint64_t drawn = hash_of(ImGui::GetDrawData());
        // Frames after input are presented regardless: a refresh event means the window's contents
        // need painting again, even if the drawing is unchanged.
        if (timer_only && drawn == on_screen) continue;  // nothing changed: no redraw
        on_screen = drawn;

        int w = 0, h = 0;
        glfwGetFramebufferSize(window, &w, &h);
        glViewport(0, 0, w, h);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
    }
    app.reset();  // the shell releases the application; no exit hook runs
    return {};
}
