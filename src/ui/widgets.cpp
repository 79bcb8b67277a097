/*
 * Lays out, draws and handles the mouse for the panel's text labels and buttons, painting straight
 * onto the current ImGui window's draw list. A caller first measures with layout_text, then hands
 * that layout, with the same text and font, to selectable_text, whose hit testing and highlight
 * both rely on its byte offsets. The selection is one variable shared by all labels, so starting
 * one in a label replaces that of another. Both widgets need a current ImGui window, so they are
 * called between Begin and End.
 */
#include "ui/widgets.h"

#include <imgui_internal.h>

#include <algorithm>

namespace ui {
namespace {

// One selection for the whole window, as in any text view: the label it is in,
// the text it was made on, and the two byte offsets that bound it.
struct Selection {
    ImGuiID id = 0;
    std::string text;
    // Stays where the press landed while the caret follows the mouse, so after a drag to the left
    // it is the larger of the two; lo() and hi() put them in order.
    std::size_t anchor = 0;
    std::size_t caret = 0;
    // A plain click leaves both offsets equal, which counts as empty: nothing is highlighted or
    // copied.
    bool empty() const { return id == 0 || anchor == caret; }
    std::size_t lo() const { return std::min(anchor, caret); }
    std::size_t hi() const { return std::max(anchor, caret); }
};
Selection g_selection;

// Never returns 0, even when the decoder consumes nothing, because the loops that step through
// text by this length would otherwise not advance.
std::size_t char_length(std::string_view text, std::size_t at) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, text.data() + at, text.data() + text.size());
    return n > 0 ? static_cast<std::size_t>(n) : 1;
}

float text_width(ImFont* font, std::string_view text, std::size_t begin, std::size_t end) {
    return font
        ->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, text.data() + begin, text.data() + end)
        .x;
}

float line_left(const TextLine& line, const ImRect& box, bool centre) {
    return centre ? box.Min.x + (box.GetWidth() - line.width) * 0.5f : box.Min.x;
}

// The byte offset of the character boundary nearest to `p`.
std::size_t hit_test(ImFont* font, std::string_view text, const TextLayout& layout,
                     const ImRect& box, bool centre, ImVec2 p) {
    const float row = (p.y - box.Min.y) / layout.line_height;
    // Clamped while still a float, since converting a negative row to an unsigned index is
    // undefined. A point above the text picks the first line and one below it the last; 30 pixels
    // down with 13-pixel lines is row 2.3, so index 2. The layout must have at least one line,
    // which layout_text ensures.
    const auto index = static_cast<std::size_t>(
        std::clamp(row, 0.0f, static_cast<float>(layout.lines.size() - 1)));
    const TextLine& line = layout.lines[index];
    float x = line_left(line, box, centre);
    for (std::size_t at = line.begin; at < line.end;) {
        const std::size_t n = char_length(text, at);
        const float w = text_width(font, text, at, at + n);
        // The middle of a character decides the side: for one 10 pixels wide starting at x = 100,
        // a point at 104 gives the offset before it and 106 the offset after it.
        if (p.x < x + w * 0.5f) return at;
        x += w;
        at += n;
    }
    return line.end;
}

}  // namespace

bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

TextLayout layout_text(ImFont* font, std::string_view text, float wrap_width) {
    TextLayout layout;
    layout.line_height = font->FontSize;
    const char* const base = text.data();
    const char* const end = base + text.size();
    const char* s = base;
    for (;;) {
        const char* para_end = std::find(s, end, '\n');
        // Runs at least once per paragraph, so empty text and blank lines still get a line:
        // "a\n\nb" gives the byte ranges 0-1, 2-2 and 3-4.
        do {
            const char* brk = para_end;
            if (wrap_width > 0.0f) {
                brk = font->CalcWordWrapPositionA(1.0f, s, para_end, wrap_width);
                // When not even one character fits, a whole one is taken anyway; without progress
                // here the loop would add empty lines forever.
                if (brk == s && s < para_end) brk = s + char_length(text, s - base);
            }
            TextLine line{static_cast<std::size_t>(s - base), static_cast<std::size_t>(brk - base)};
            line.width = text_width(font, text, line.begin, line.end);
            layout.width = std::max(layout.width, line.width);
            layout.lines.push_back(line);
            s = brk;
            // A wrapped line does not start with the blank it was broken at.
            if (s < para_end)
                while (s < para_end && (*s == ' ' || *s == '\t')) ++s;
        } while (s < para_end);
        if (para_end == end) break;
        s = para_end + 1;
    }
    return layout;
}

void selectable_text(const char* id_text, std::string_view text, const TextLayout& layout,
                     const ImRect& box, bool centre, ImFont* font, ImU32 colour) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiID id = window->GetID(id_text);
    ImDrawList* draw = window->DrawList;
    if (!ImGui::ItemAdd(box, id)) return;

    bool hovered = false, held = false;
    // The press makes the label ImGui's active item, so `held` stays true when the pointer leaves
    // the box and a drag can go on outside it.
    ImGui::ButtonBehavior(box, id, &hovered, &held, ImGuiButtonFlags_PressedOnClick);
    const ImGuiIO& io = ImGui::GetIO();
    Selection& sel = g_selection;
    // The offsets fit only the text they were taken from; in a different one they could lie past
    // its end or inside a character.
    if (sel.id == id && sel.text != text) sel = Selection{};  // the text changed under it
    if (hovered || held) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        const std::size_t at = hit_test(font, text, layout, box, centre, io.MousePos);
        sel = Selection{id, std::string(text), at, at};
    } else if (held && sel.id == id) {
        sel.caret = hit_test(font, text, layout, box, centre, io.MousePos);
    } else if (sel.id == id && !hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        sel = Selection{};  // a click elsewhere drops the selection
    }
    if (sel.id == id && !sel.empty() && io.KeyCtrl && key_pressed(ImGuiKey_C)) {
        // Cut from the original text, not from the laid-out lines, so wrapping adds no line breaks
        // to the copy.
        ImGui::SetClipboardText(std::string(text.substr(sel.lo(), sel.hi() - sel.lo())).c_str());
    }

    float y = box.Min.y;
    for (const TextLine& line : layout.lines) {
        const float x = line_left(line, box, centre);
        if (sel.id == id && !sel.empty()) {
            const std::size_t a = std::clamp(sel.lo(), line.begin, line.end);
            const std::size_t b = std::clamp(sel.hi(), line.begin, line.end);
            if (a < b) {
                const float xa = x + text_width(font, text, line.begin, a);
                const float xb = xa + text_width(font, text, a, b);
                draw->AddRectFilled(ImVec2(xa, y), ImVec2(xb, y + layout.line_height),
                                    SELECTION_COLOUR);
            }
        }
        draw->AddText(font, font->FontSize, ImVec2(x, y), colour, text.data() + line.begin,
                      text.data() + line.end);
        y += layout.line_height;
    }
}

bool push_button(const char* id_text, std::string_view label, const ImRect& box, ImFont* font,
                 float scale) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiID id = window->GetID(id_text);
    if (!ImGui::ItemAdd(box, id)) return false;
    bool hovered = false, held = false;
    const bool clicked = ImGui::ButtonBehavior(box, id, &hovered, &held);

    // In the frame of the click the mouse is already released and `held` is false, so `clicked`
    // keeps the pressed look for that frame.
    const Look& look = (held || clicked) ? BUTTON_ACTIVE : hovered ? BUTTON_HOVERED : BUTTON_REST;
    ImRect frame = box;
    // Only the drawn frame grows; the clickable area and the label's centring still use `box`, so
    // the text does not shift between looks.
    frame.Expand(look.expansion * scale);
    ImDrawList* draw = window->DrawList;
    draw->AddRectFilled(frame.Min, frame.Max, look.fill, look.radius * scale);
    if (look.border_width > 0.0f) {
        const float w = look.border_width * scale;
        // The stroke sits inside the frame's edge, so the frame keeps its size.
        draw->AddRect(ImVec2(frame.Min.x + w * 0.5f, frame.Min.y + w * 0.5f),
                      ImVec2(frame.Max.x - w * 0.5f, frame.Max.y - w * 0.5f), look.border,
                      look.radius * scale, 0, w);
    }
    const ImVec2 size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, label.data(),
                                            label.data() + label.size());
    const ImVec2 at(box.Min.x + (box.GetWidth() - size.x) * 0.5f,
                    box.Min.y + (box.GetHeight() - size.y) * 0.5f);
    draw->AddText(font, font->FontSize, at, look.text, label.data(), label.data() + label.size());
    return clicked;
}

}  // namespace ui
