// Decodes the window icon, a PNG held in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct Icon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // 8-bit RGBA, rows top to bottom
};

// Any malformed input, or a side over 1024 pixels, gives no icon.
std::optional<Icon> decode_icon(std::span<const std::uint8_t> png);

// The icon built into the program (the 256-pixel image of the .exe's icon).
std::span<const std::uint8_t> embedded_icon_bytes();
