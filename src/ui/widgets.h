// The few widgets the panel is made of, drawn on the current ImGui window.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <string_view>
#include <vector>

#include "ui/style.h"

namespace ui {

struct TextLine {
    std::size_t begin = 0;  // byte offsets into the text
    std::size_t end = 0;
    float width = 0.0f;
};

struct TextLayout {
    std::vector<TextLine> lines;
    float width = 0.0f;  // the widest line
    float line_height = 0.0f;
    float height() const { return line_height * static_cast<float>(lines.size()); }
};

// Lines of `text` in `font` at its own size, broken at line feeds and, when
// `wrap_width` > 0, between words so no line is wider (a lone word may be).
TextLayout layout_text(ImFont* font, std::string_view text, float wrap_width);

// Whether a named key went down this frame (repeats not counted). The one place
// that uses Dear ImGui's key-index API, which later releases replace.
bool key_pressed(ImGuiKey key);

// A label whose text can be selected with the mouse and copied with Ctrl+C. It
// fills `box`; each line is centred in it when `centre`, else starts at its left.
void selectable_text(const char* id, std::string_view text, const TextLayout& layout,
                     const ImRect& box, bool centre, ImFont* font, ImU32 colour);

// A button filling `box` that draws its own looks; true in the frame of its click.
bool push_button(const char* id, std::string_view label, const ImRect& box, ImFont* font,
                 float scale);

}  // namespace ui
