// The embedded fonts, rasterised for the window's scale.
#pragma once

#include <imgui.h>

#include "ui/frame.h"

namespace ui {

// Clears the atlas and adds the body and heading fonts at `scale`, each with the
// symbol font merged in. The caller re-uploads the atlas texture.
Fonts load_fonts(ImFontAtlas& atlas, float scale);

}  // namespace ui
