// Decodes the window icon from an ICO held in memory.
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

// Picks the entry with the most bits per pixel, then the largest area, and
// decodes it (PNG or 32-bit bitmap). Any malformed input gives no icon.
std::optional<Icon> decode_icon(std::span<const std::uint8_t> ico);

// The icon built into the program.
std::span<const std::uint8_t> embedded_icon_bytes();
