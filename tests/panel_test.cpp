// The main panel drawn headless: frames of Dear ImGui without a window, read back
// from the draw data (glyphs, colours and rectangles that would reach the screen).
#include "ui/panel.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <map>
#include <thread>

#include "receiver/receiver_app.h"
#include "recording_sink.h"
#include "support.h"
#include "ui/fonts.h"
#include "ui/frame.h"
#include "ui/style.h"
#include "ui/widgets.h"

namespace {

using namespace testing_support;

struct DrawnLine {
    std::u32string text;  // the glyphs drawn on one line, blanks left out
    float left, right, top;
    ImU32 colour;
    float last_left;  // where the latest glyph starts
};

struct Drawn {
    std::vector<DrawnLine> lines;
    std::vector<ImDrawVert> shapes;  // vertices that are not glyphs

    const DrawnLine* find(const std::u32string& text) const {
        for (const auto& l : lines)
            if (l.text == text) return &l;
        return nullptr;
    }
    bool has_colour(ImU32 c) const {
        for (const auto& v : shapes)
            if (v.col == c) return true;
        return false;
    }
    // The geometric box of the shapes of one colour. Anti-aliasing draws the solid
    // area half a pixel inside the edge and a transparent fringe 0.5 px outside it, so
    // the edge lies halfway between the two.
    ImRect bounds_of(ImU32 c) const {
        ImRect solid(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX), fringe = solid;
        for (const auto& v : shapes) {
            if (v.col == c) solid.Add(v.pos);
            if ((v.col & ~IM_COL32_A_MASK) == (c & ~IM_COL32_A_MASK)) fringe.Add(v.pos);
        }
        return ImRect((solid.Min.x + fringe.Min.x) / 2, (solid.Min.y + fringe.Min.y) / 2,
                      (solid.Max.x + fringe.Max.x) / 2, (solid.Max.y + fringe.Max.y) / 2);
    }
};

std::u32string glyphs(const char* utf8) {
    std::u32string out;
    for (const char* p = utf8; *p;) {
        unsigned int c = 0;
        p += ImTextCharFromUtf8(&c, p, nullptr);
        if (c != ' ') out.push_back(c);
    }
    return out;
}

class Panel : public ::testing::Test {
  protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(400, 320);
        io.DeltaTime = 1.0f / 60.0f;
        io.KeyMap[ImGuiKey_C] = 'C';  // what the window's backend maps it to
        io.SetClipboardTextFn = [](void*, const char* text) { clipboard() = text; };
        io.GetClipboardTextFn = [](void*) { return clipboard().c_str(); };
        frame.fonts = ui::load_fonts(*io.Fonts, 1.0f);
        unsigned char* pixels;
        int w, h;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ui::apply_style(ImGui::GetStyle(), 1.0f);
        for (ImFont* f : {frame.fonts.body, frame.fonts.heading})
            for (const ImFontGlyph& g : f->Glyphs)
                if (g.Visible) glyph_at[{g.U0, g.V0}] = {g.Codepoint, g.Y0};
    }
    void TearDown() override {
        if (app.server_running) app.stop_server();
        ImGui::DestroyContext();
    }
    static std::string& clipboard() {
        static std::string text;
        return text;
    }
    // Presses Ctrl+C for one frame: what lands on the clipboard.
    std::string copy() {
        clipboard().clear();
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = true;
        io.KeysDown[io.KeyMap[ImGuiKey_C]] = true;
        run_frame();
        io.KeyCtrl = false;
        io.KeysDown[io.KeyMap[ImGuiKey_C]] = false;
        run_frame();
        return clipboard();
    }

    Drawn run_frame() {
        ImGui::NewFrame();
        ui::update_frame(app, frame);
        ImGui::Render();
        return read_back(ImGui::GetDrawData());
    }

    Drawn read_back(const ImDrawData* data) {
        Drawn out;
        for (int l = 0; l < data->CmdListsCount; ++l) {
            const auto& vb = data->CmdLists[l]->VtxBuffer;
            for (int i = 0; i < vb.Size; ++i) {
                // A glyph is a quad whose first corner carries the glyph's UV.
                auto g = glyph_at.find({vb[i].uv.x, vb[i].uv.y});
                if (g == glyph_at.end() || i + 3 >= vb.Size) {
                    out.shapes.push_back(vb[i]);
                    continue;
                }
                // A new line when the baseline moves, the pen goes back, or the gap is
                // wider than a blank (4 px here) and so separates two labels of a row.
                const float top = vb[i].pos.y - g->second.y0;
                if (out.lines.empty() || std::abs(out.lines.back().top - top) > 0.5f ||
                    vb[i].pos.x < out.lines.back().last_left ||
                    vb[i].pos.x > out.lines.back().right + 7.5f)
                    out.lines.push_back(
                        {{}, vb[i].pos.x, vb[i].pos.x, top, vb[i].col, vb[i].pos.x});
                DrawnLine& line = out.lines.back();
                line.text.push_back(g->second.codepoint);
                line.right = vb[i + 2].pos.x;
                line.last_left = vb[i].pos.x;
                i += 3;
            }
        }
        return out;
    }

    void mouse(ImVec2 at, bool down) {
        ImGui::GetIO().MousePos = at;
        ImGui::GetIO().MouseDown[0] = down;
    }
    // Press and release over `at`; returns the frame of the release (the click).
    Drawn click(ImVec2 at) {
        mouse(at, false);
        run_frame();
        mouse(at, true);
        run_frame();
        mouse(at, false);
        return run_frame();
    }
    ImVec2 button_centre() {
        const ImRect r = run_frame().bounds_of(ui::BUTTON_REST.fill);
        return r.GetCenter();
    }

    struct GlyphInfo {
        unsigned codepoint;
        float y0;
    };
    std::map<std::pair<float, float>, GlyphInfo> glyph_at;
    ui::Frame frame;
    RecordingSink sink;
    std::uint16_t port = free_loopback_port();
    // What the system would say of the address now (a network may come up later).
    SharedCell<std::string> network_address{"192.0.2.7"};
    ReceiverApp app{[this] {
                        return ChosenAddress{network_address.read(), {}, {}};
                    },
                    ServerOptions{loopback(port), sink.opener(), {}}};
};

TEST_F(Panel, FirstFrameShowsEveryElementInOrder) {
    const Drawn d = run_frame();
    const char* order[] = {"Велтар сервер",     "IP этого компьютера:", "192.0.2.7",
                           "Сервер остановлен", "▶ Запустить сервер",   "Сервер остановлен"};
    ASSERT_EQ(d.lines.size(), std::size(order));
    for (std::size_t i = 0; i < std::size(order); ++i)
        EXPECT_EQ(d.lines[i].text, glyphs(order[i])) << "item " << i;
    for (std::size_t i = 1; i < d.lines.size(); ++i) EXPECT_GE(d.lines[i].top, d.lines[i - 1].top);

    // Heading centred; the address row starts at the panel's left margin.
    EXPECT_NEAR((d.lines[0].left + d.lines[0].right) / 2, 200.0f, 2.0f);
    EXPECT_NEAR(d.lines[1].left, 8.0f, 1.5f);
    EXPECT_GT(d.lines[2].left, d.lines[1].right + 8.0f - 1.0f);
    // Every label is white.
    for (const auto& l : d.lines) EXPECT_EQ(l.colour, ui::TEXT_COLOUR);

    // The button at rest spans the panel's inner width, 40 high.
    const ImRect button = d.bounds_of(ui::BUTTON_REST.fill);
    EXPECT_NEAR(button.Min.x, 8.0f, 0.5f);
    EXPECT_NEAR(button.Max.x, 392.0f, 0.5f);
    EXPECT_NEAR(button.GetHeight(), 40.0f, 0.5f);
    EXPECT_FALSE(d.has_colour(ui::BUTTON_HOVERED.border));
    // Separators: two grey lines across the column.
    const ImRect sep = d.bounds_of(ui::SEPARATOR_COLOUR);
    EXPECT_NEAR(sep.Min.x, 8.0f, 0.5f);
    EXPECT_NEAR(sep.Max.x, 392.0f, 0.5f);
}

struct StateCase {
    bool running, connected;
    ImU32 dot;
    const char* row;
    const char* button;
};
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.running << c.connected; }

class PanelStates : public Panel, public ::testing::WithParamInterface<StateCase> {};

TEST_P(PanelStates, DotRowAndButtonFollowTheState) {
    const StateCase& c = GetParam();
    app.server_running = c.running;  // the window's own view, set as Start/Stop would
    app.phone_connected.write(c.connected);
    const Drawn d = run_frame();
    EXPECT_TRUE(d.has_colour(c.dot));
    EXPECT_FALSE(d.has_colour(c.dot == ui::CONNECTED_COLOUR ? ui::NOT_CONNECTED_COLOUR
                                                            : ui::CONNECTED_COLOUR));
    ASSERT_GE(d.lines.size(), 5u);
    EXPECT_EQ(d.lines[3].text, glyphs(c.row));
    EXPECT_EQ(d.lines[4].text, glyphs(c.button));
    // The dot sits in its 12 x 12 square at the row's left edge, radius 6.
    const ImRect dot = d.bounds_of(c.dot);
    EXPECT_NEAR(dot.GetWidth(), 12.0f, 0.75f);
    EXPECT_NEAR(dot.Min.x, 8.0f, 0.75f);
    app.server_running = false;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PanelStates,
    ::testing::Values(StateCase{false, false, ui::NOT_CONNECTED_COLOUR, "Сервер остановлен",
                                "▶ Запустить сервер"},
                      StateCase{true, false, ui::NOT_CONNECTED_COLOUR, "Ожидание подключения...",
                                "⏸ Остановить сервер"},
                      StateCase{true, true, ui::CONNECTED_COLOUR, "Телефон подключён",
                                "⏸ Остановить сервер"},
                      StateCase{false, true, ui::CONNECTED_COLOUR, "Телефон подключён",
                                "▶ Запустить сервер"}));

TEST_F(Panel, ClickFrameShowsOldStateRowAndNewStatus) {
    const ImVec2 at = button_centre();
    Drawn d = click(at);
    EXPECT_TRUE(app.server_running);
    ASSERT_EQ(d.lines.size(), 6u);
    EXPECT_EQ(d.lines[3].text, glyphs("Сервер остановлен"));  // read before the click
    EXPECT_TRUE(d.has_colour(ui::BUTTON_ACTIVE.fill));        // the click's own frame

    mouse(ImVec2(200, 300), false);  // move away: the next frames agree
    d = run_frame();
    EXPECT_EQ(d.lines[3].text, glyphs("Ожидание подключения..."));
    EXPECT_EQ(d.lines[4].text, glyphs("⏸ Остановить сервер"));
    // The status says so once the socket listens.
    EXPECT_TRUE(eventually([&] {
        d = run_frame();
        return d.lines[5].text == glyphs("Ожидание подключения...");
    }));

    d = click(at);
    EXPECT_FALSE(app.server_running);
    EXPECT_EQ(d.lines[3].text, glyphs("Ожидание подключения..."));
    EXPECT_EQ(d.lines[5].text, glyphs("Сервер остановлен"));
}

// A laptop whose network came up after the window opened shows its address
// a moment later, whether the server runs or not: the label follows the
// network, not the button.
TEST_F(Panel, TheLabelFollowsTheNetwork) {
    const auto shows = [&](const std::string& address) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            if (run_frame().find(glyphs(address.c_str()))) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    network_address.write("?.?.?.?");
    EXPECT_TRUE(shows("?.?.?.?"));
    network_address.write("192.168.50.10");
    const ImVec2 at = button_centre();
    click(at);
    mouse(ImVec2(200, 300), false);
    EXPECT_TRUE(shows("192.168.50.10"));
    network_address.write("10.0.0.9");
    click(at);  // Stop
    mouse(ImVec2(200, 300), false);
    EXPECT_TRUE(shows("10.0.0.9"));
}

TEST_F(Panel, ButtonLooksFollowThePointer) {
    const ImVec2 at = button_centre();
    mouse(at, false);
    run_frame();
    Drawn d = run_frame();
    EXPECT_TRUE(d.has_colour(ui::BUTTON_HOVERED.fill));
    EXPECT_TRUE(d.has_colour(ui::BUTTON_HOVERED.border));
    // The hovered frame grows by 1 on each side.
    const ImRect hovered = d.bounds_of(ui::BUTTON_HOVERED.fill);
    EXPECT_NEAR(hovered.Min.x, 7.0f, 0.5f);
    EXPECT_NEAR(hovered.Max.x, 393.0f, 0.5f);
    EXPECT_NEAR(hovered.GetHeight(), 42.0f, 0.5f);

    mouse(at, true);
    d = run_frame();
    EXPECT_TRUE(d.has_colour(ui::BUTTON_ACTIVE.fill));
    EXPECT_TRUE(d.has_colour(ui::BUTTON_ACTIVE.border));
    EXPECT_FALSE(d.has_colour(ui::BUTTON_REST.fill));
    // The text stays white in every look.
    EXPECT_EQ(d.find(glyphs("▶ Запустить сервер"))->colour, ui::TEXT_COLOUR);
    mouse(ImVec2(200, 310), false);  // released off the button: no click
    run_frame();
    EXPECT_FALSE(app.server_running);
}

TEST_F(Panel, LongStatusWrapsIntoCentredLinesWithinTheColumn) {
    const std::string long_text =
        "Ошибка запуска: Обычно разрешается только одно использование адреса сокета "
        "(протокол/сетевой адрес/порт). (os error 10048)";
    app.status.write(
        Status::start_failed("Обычно разрешается только одно использование адреса сокета "
                             "(протокол/сетевой адрес/порт). (os error 10048)"));
    const Drawn d = run_frame();
    ASSERT_GE(d.lines.size(), 7u);
    std::u32string joined;
    for (std::size_t i = 5; i < d.lines.size(); ++i) {
        const DrawnLine& l = d.lines[i];
        EXPECT_GE(l.left, 8.0f - 0.5f);
        EXPECT_LE(l.right, 392.0f + 0.5f);
        EXPECT_NEAR((l.left + l.right) / 2, 200.0f, 4.0f) << "line " << i;
        joined += l.text;
    }
    EXPECT_EQ(joined, glyphs(long_text.c_str()));
}

TEST_F(Panel, LabelTextCanBeSelectedAndCopied) {
    Drawn d = run_frame();
    const DrawnLine status = d.lines.back();
    const float y = status.top + 6.0f;
    mouse(ImVec2(status.left - 1.0f, y), false);
    run_frame();
    mouse(ImVec2(status.left - 1.0f, y), true);
    run_frame();
    mouse(ImVec2(status.right + 1.0f, y), true);  // drag across the whole label
    run_frame();
    mouse(ImVec2(status.right + 1.0f, y), false);
    d = run_frame();
    EXPECT_TRUE(d.has_colour(ui::SELECTION_COLOUR));
    EXPECT_EQ(d.lines.back().colour, ui::TEXT_COLOUR);  // the text keeps its colour
    EXPECT_EQ(copy(), "Сервер остановлен");

    click(ImVec2(200, 300));  // a click elsewhere drops the selection
    EXPECT_FALSE(run_frame().has_colour(ui::SELECTION_COLOUR));
    EXPECT_EQ(copy(), "") << "Ctrl+C copies nothing";
}

TEST_F(Panel, AsksForTheNextFrameWithinTheRedrawInterval) {
    const auto before = std::chrono::steady_clock::now();
    frame.next_frame_by = std::chrono::steady_clock::time_point::max();
    run_frame();
    EXPECT_LE(frame.next_frame_by, std::chrono::steady_clock::now() + ui::REDRAW_INTERVAL);
    EXPECT_GE(frame.next_frame_by, before + ui::REDRAW_INTERVAL);
}

}  // namespace
