#include "window/shell.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl2.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "ui/fonts.h"
#include "ui/style.h"

namespace {

using Clock = std::chrono::steady_clock;

// The toolkit settles hover and click states over a few frames after input.
constexpr int FRAMES_AFTER_INPUT = 3;

struct WindowEvents {
    bool input = false;
    bool scale_changed = false;
};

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
            mix(&c.ClipRect, sizeof c.ClipRect);
            mix(&c.TextureId, sizeof c.TextureId);
            mix(&c.ElemCount, sizeof c.ElemCount);
            mix(&c.IdxOffset, sizeof c.IdxOffset);
            mix(&c.VtxOffset, sizeof c.VtxOffset);
        }
    }
    mix(&data->DisplaySize, sizeof data->DisplaySize);
    return h;
}

std::string glfw_failure(const char* what) {
    const char* description = nullptr;
    glfwGetError(&description);
    return std::string(what) + (description ? std::string(": ") + description : std::string());
}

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

// Dear ImGui's two OpenGL renderers behind one face.
struct RendererOps {
    bool (*init)();
    void (*shutdown)();
    void (*new_frame)();
    void (*render)(ImDrawData*);
    bool (*create_fonts)();
    void (*destroy_fonts)();
};

constexpr RendererOps OPENGL3{[] { return ImGui_ImplOpenGL3_Init("#version 130"); },
                              ImGui_ImplOpenGL3_Shutdown,
                              ImGui_ImplOpenGL3_NewFrame,
                              ImGui_ImplOpenGL3_RenderDrawData,
                              ImGui_ImplOpenGL3_CreateFontsTexture,
                              ImGui_ImplOpenGL3_DestroyFontsTexture};
constexpr RendererOps OPENGL2{ImGui_ImplOpenGL2_Init,
                              ImGui_ImplOpenGL2_Shutdown,
                              ImGui_ImplOpenGL2_NewFrame,
                              ImGui_ImplOpenGL2_RenderDrawData,
                              ImGui_ImplOpenGL2_CreateFontsTexture,
                              ImGui_ImplOpenGL2_DestroyFontsTexture};

// One window with its context and GUI, set up in order and torn down in
// reverse on every path.
class Shell {
  public:
    static Result<std::unique_ptr<Shell>, std::string> open(const WindowOptions& options) {
        auto shell = std::unique_ptr<Shell>(new Shell);
        if (auto r = shell->start(options); !r) return fail(r.error());
        return shell;
    }

    ~Shell() {
        if (renderer_) renderer_->shutdown();
        if (glfw_backend_) ImGui_ImplGlfw_Shutdown();
        if (gui_) ImGui::DestroyContext();
        if (window_) glfwDestroyWindow(window_);
        if (glfw_) glfwTerminate();
    }

    GLFWwindow* window() const { return window_; }
    WindowEvents& events() { return events_; }

    // The frame's scale from the window's, fonts rasterised at it so text
    // stays crisp, and sizes following it. Before the first frame the renderer
    // uploads the atlas itself; later it is given the new one here.
    void rescale(ui::Frame& frame) {
        frame.scale = content_scale(window_);
        frame.fonts = ui::load_fonts(*ImGui::GetIO().Fonts, frame.scale);
        ui::apply_style(ImGui::GetStyle(), frame.scale);
        if (!drawn_) return;
        renderer_->destroy_fonts();
        renderer_->create_fonts();
        ImGui::GetIO().Fonts->ClearTexData();  // the texture holds it now
    }

    void new_frame() {
        drawn_ = true;
        renderer_->new_frame();                // uploads the font atlas on the first frame
        ImGui::GetIO().Fonts->ClearTexData();  // the texture holds it now
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
    }

    void present() {
        int w = 0, h = 0;
        glfwGetFramebufferSize(window_, &w, &h);
        glViewport(0, 0, w, h);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        renderer_->render(ImGui::GetDrawData());
        glfwSwapBuffers(window_);
    }

  private:
    Shell() = default;

    Result<void, std::string> start(const WindowOptions& options) {
        if (!glfwInit()) return fail(glfw_failure("cannot start the window system"));
        glfw_ = true;
        glfwWindowHintString(GLFW_X11_CLASS_NAME, options.title.c_str());
        glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.title.c_str());
        glfwWindowHint(GLFW_RESIZABLE, options.resizable ? GLFW_TRUE : GLFW_FALSE);
        // A flat 2-D panel: no depth, stencil or multisample buffers. No
        // version is asked for: any context will do, and the renderer follows it.
        glfwWindowHint(GLFW_DEPTH_BITS, 0);
        glfwWindowHint(GLFW_STENCIL_BITS, 0);
        glfwWindowHint(GLFW_SAMPLES, 0);
        // Sizes are logical pixels: open at the scale of the screen it will be on.
        const float initial_scale = monitor_scale();
        window_ = glfwCreateWindow(scaled(options.width, initial_scale),
                                   scaled(options.height, initial_scale), options.title.c_str(),
                                   nullptr, nullptr);
        if (!window_) return fail(glfw_failure("cannot create the window"));
        if (const float s = content_scale(window_); s != initial_scale)
            glfwSetWindowSize(window_, scaled(options.width, s), scaled(options.height, s));
        glfwSetWindowUserPointer(window_, &events_);
        if (options.icon) {
            GLFWimage image{options.icon->width, options.icon->height,
                            const_cast<unsigned char*>(options.icon->rgba.data())};
            glfwSetWindowIcon(window_, 1, &image);
        }
        glfwMakeContextCurrent(window_);
        glfwSwapInterval(1);
        watch_input(window_);

        IMGUI_CHECKVERSION();
        ImGui::CreateContext();
        gui_ = true;
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;  // nothing is kept between runs
        io.LogFilename = nullptr;
        if (!ImGui_ImplGlfw_InitForOpenGL(window_, true))
            return fail(std::string("cannot attach the GUI to the window"));
        glfw_backend_ = true;
        // Chosen before either renderer starts, so neither prints a complaint
        // about a context it cannot use: the shader renderer needs OpenGL 3,
        // the fixed-function one runs on anything older (GLFW read the
        // context's version as it made it).
        const int major = glfwGetWindowAttrib(window_, GLFW_CONTEXT_VERSION_MAJOR);
        const RendererOps* ops = major >= 3 ? &OPENGL3 : &OPENGL2;
        if (!ops->init()) return fail(std::string("cannot start the OpenGL renderer"));
        renderer_ = ops;
        return {};
    }

    bool glfw_ = false, gui_ = false, glfw_backend_ = false, drawn_ = false;
    GLFWwindow* window_ = nullptr;
    const RendererOps* renderer_ = nullptr;
    WindowEvents events_;
};

}  // namespace

Result<void, std::string> run_window(const WindowOptions& options,
                                     const std::function<void(ui::Frame&)>& draw) {
    auto opened = Shell::open(options);
    if (!opened) return fail(opened.error());
    Shell& shell = *opened.value();
    GLFWwindow* window = shell.window();
    WindowEvents& events = shell.events();

    ui::Frame frame;
    shell.rescale(frame);

    int extra_frames = FRAMES_AFTER_INPUT;
    std::uint64_t on_screen = 0;  // what the last presented frame drew
    Clock::time_point next_frame_by = Clock::now();
    while (!glfwWindowShouldClose(window)) {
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
        if (extra_frames > 0) --extra_frames;

        if (events.scale_changed) {
            events.scale_changed = false;
            shell.rescale(frame);
        }
        shell.new_frame();
        frame.next_frame_by = Clock::time_point::max();
        draw(frame);
        next_frame_by = frame.next_frame_by;
        ImGui::Render();
        const std::uint64_t drawn = hash_of(ImGui::GetDrawData());
        if (timer_only && drawn == on_screen) continue;  // nothing changed: no redraw
        on_screen = drawn;
        shell.present();
    }
    return {};
}

Result<void, std::string> run_dialog(const WindowOptions& options,
                                     const std::function<bool(ui::Frame&)>& draw) {
    auto opened = Shell::open(options);
    if (!opened) return fail(opened.error());
    Shell& shell = *opened.value();
    ui::Frame frame;
    shell.rescale(frame);
    bool done = false;
    while (!done && !glfwWindowShouldClose(shell.window())) {
        glfwWaitEventsTimeout(0.1);
        shell.new_frame();
        done = draw(frame);
        ImGui::Render();
        shell.present();
    }
    return {};
}
