// The main panel, declared anew every frame from the application's state.
#include "ui/panel.h"

#include <imgui_internal.h>

#include "receiver/receiver_app.h"
#include "ui/frame.h"
#include "ui/status_text.h"
#include "ui/widgets.h"

namespace ui {
namespace {

// A top-down column: each element is followed by the vertical item spacing; an
// explicit gap adds its height and no spacing of its own.
struct Column {
    // Physical pixels in screen coordinates; y is the top of the next element and the only one
    // that moves.
    float left, width, y, spacing;

    void gap(float h) { y += h; }
    ImRect take(float h) {
        ImRect r(left, y, left + width, y + h);
        // With a spacing of 6, taking 40 at y = 100 returns 100 to 140 and leaves y at 146. A
        // gap(8) after it puts the next element at 154.
        y += h + spacing;
        return r;
    }
};

void centred_label(Column& col, const char* id, std::string_view text, ImFont* font,
                   float wrap_width) {
    const TextLayout layout = layout_text(font, text, wrap_width);
    // A wrapped text gets the column's full width and as many lines as it needs. A wrap width of
    // zero means one line, whose box is shrunk to the text and centred below.
    if (wrap_width > 0.0f) {
        selectable_text(id, text, layout, col.take(layout.height()), true, font, TEXT_COLOUR);
    } else {
        ImRect r = col.take(layout.height());
        // A text 100 wide in a column of 300 starts 100 from the left. One wider than the column
        // gives a negative offset and sticks out equally on both sides.
        r.Min.x += (col.width - layout.width) * 0.5f;
        r.Max.x = r.Min.x + layout.width;
        selectable_text(id, text, layout, r, false, font, TEXT_COLOUR);
    }
}

void separator(Column& col, float scale) {
    const ImRect slot = col.take(SEPARATOR_SLOT * scale);
    // The line runs through the middle of its slot, so the slot's height sets the air above and
    // below it.
    const float y = slot.GetCenter().y;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(slot.Min.x, y), ImVec2(slot.Max.x, y),
                                        SEPARATOR_COLOUR, 1.0f * scale);
}

// A row of labels from the column's left edge, centred on a common line.
struct Row {
    ImRect box;
    float x, spacing;

    ImRect place(float w, float h) {
        // Centres each item by its own height: one 12 tall in a box of 20 starts 4 below the top.
        // This keeps the dot and the text on one line.
        const float top = box.Min.y + (box.GetHeight() - h) * 0.5f;
        ImRect r(x, top, x + w, top + h);
        x += w + spacing;
        return r;
    }
    void label(const char* id, std::string_view text, ImFont* font, ImU32 colour) {
        const TextLayout layout = layout_text(font, text, 0.0f);
        selectable_text(id, text, layout, place(layout.width, layout.height()), false, font,
                        colour);
    }
};

Row row(Column& col, ImFont* font, float scale) {
    // At least as tall as the font, so that a large font does not run into the next row.
    const float h = std::max(INTERACTIVE_HEIGHT * scale, font->FontSize);
    // The whole row is taken from the column at once; placing labels later moves only the row's x.
    const ImRect box = col.take(h);
    return Row{box, box.Min.x, ITEM_SPACING.x * scale};
}

}  // namespace

void update_frame(ReceiverApp& app, Frame& frame) {
    (void)app.follow_address();
    // The listener thread changes the shared cells without any window input, so the panel has to
    // redraw by itself to show it. A sooner moment already asked for is kept.
    frame.request_frame_within(REDRAW_INTERVAL);
    const float s = frame.scale;
    ImFont* body = frame.fonts.body;

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // Position and size apply to the next Begin, so they must come before it. Setting them each
    // frame makes the panel follow a resized window.
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::Begin("panel", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // The origin and the available width come from ImGui in physical pixels with the padding
    // already taken off; only the spacing constant still needs the scale.
    Column col{origin.x, ImGui::GetContentRegionAvail().x, origin.y, ITEM_SPACING.y * s};

    col.gap(LARGE_GAP * s);
    centred_label(col, "heading", WINDOW_TITLE, frame.fonts.heading, 0.0f);
    col.gap(SMALL_GAP * s);
    separator(col, s);
    col.gap(SMALL_GAP * s);

    Row address = row(col, body, s);
    address.label("address_label", ADDRESS_LABEL, body, TEXT_COLOUR);
    address.label("address", app.local_ip, body, STRONG_TEXT_COLOUR);
    col.gap(LARGE_GAP * s);

    // The state row shows the state from before this frame's click.
    const bool connected = app.phone_connected.read();
    Row state = row(col, body, s);
    const ImRect dot = state.place(DOT_SQUARE * s, DOT_SQUARE * s);
    ImGui::GetWindowDrawList()->AddCircleFilled(
        dot.GetCenter(), DOT_RADIUS * s, connected ? CONNECTED_COLOUR : NOT_CONNECTED_COLOUR);
    // Uses the same reading as the dot, so the two agree even if the phone leaves during the
    // frame. A connected phone takes precedence over server_running.
    state.label("state",
                connected            ? STATE_CONNECTED
                : app.server_running ? STATUS_WAITING
                                     : STATUS_STOPPED,
                body, TEXT_COLOUR);
    col.gap(LARGE_GAP * s);

    // Read once, so that a click does what the drawn label said.
    const bool running = app.server_running;
    if (push_button("server_switch", running ? BUTTON_STOP : BUTTON_START,
                    col.take(BUTTON_HEIGHT * s), body, s)) {
        running ? app.stop_server() : app.start_server();
    }
    col.gap(LARGE_GAP * s);
    separator(col, s);
    col.gap(SMALL_GAP * s);

    // Read after the button, so a click's own status shows in the same frame.
    const std::string status = status_text(app.status.read());
    // Wrapped to the column, since system messages can be long. The local string must outlive the
    // call, which gets only a view of it.
    centred_label(col, "status", status, body, col.width);
    // ImGui requires End for each Begin, whatever Begin returned.
    ImGui::End();
}

}  // namespace ui
