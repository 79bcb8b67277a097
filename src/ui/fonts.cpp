#include "ui/fonts.h"

#include <cstddef>

#include "ui/style.h"

extern const unsigned char embedded_text_font[];
extern const std::size_t embedded_text_font_size;
extern const unsigned char embedded_symbol_font[];
extern const std::size_t embedded_symbol_font_size;

namespace ui {
namespace {

// Latin, Cyrillic, punctuation, and the check mark and triangle of the texts.
const ImWchar TEXT_RANGES[] = {0x0020, 0x017F, 0x0400, 0x052F, 0x2000, 0x206F,
                               0x20AC, 0x20AC, 0x2116, 0x2116, 0x2713, 0x2713,
                               0x25B6, 0x25B6, 0xFFFD, 0xFFFD, 0};
// The pause sign, which the text font lacks.
const ImWchar SYMBOL_RANGES[] = {0x23F8, 0x23F8, 0};
// The toolkit sizes a font by its line height (ascent + descent), not its em. The
// symbol font's line is 1.699 em tall, the text font's 1.164 em: without this
// factor the pause sign would come out at two thirds of the text's size.
constexpr float SYMBOL_SIZE_FACTOR = 1.699f / 1.164f;

ImFont* add_font(ImFontAtlas& atlas, float size) {
    ImFontConfig text;
    text.FontDataOwnedByAtlas = false;  // the bytes live in the program image
    // Rasterised at the window's scale and snapped to whole pixels: crisp without
    // oversampling, and the atlas stays small.
    text.OversampleH = 1;
    text.OversampleV = 1;
    text.PixelSnapH = true;
    ImFont* font = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(embedded_text_font),
                                              static_cast<int>(embedded_text_font_size), size,
                                              &text, TEXT_RANGES);
    ImFontConfig symbols = text;
    symbols.MergeMode = true;
    atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(embedded_symbol_font),
                               static_cast<int>(embedded_symbol_font_size),
                               size * SYMBOL_SIZE_FACTOR, &symbols, SYMBOL_RANGES);
    return font;
}

}  // namespace

Fonts load_fonts(ImFontAtlas& atlas, float scale) {
    atlas.Clear();
    Fonts fonts;
    fonts.body = add_font(atlas, BODY_TEXT_SIZE * scale);
    fonts.heading = add_font(atlas, HEADING_TEXT_SIZE * scale);
    atlas.Build();
    return fonts;
}

}  // namespace ui
