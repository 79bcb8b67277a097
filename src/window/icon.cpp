/*
 * Decodes a PNG through the C decoder and copies the pixels into a vector the icon owns.
 */
#include "window/icon.h"

#include <limits>

extern "C" {
unsigned char* receiver_decode_png(const unsigned char* data, int size, int* w, int* h);
void receiver_free_png(unsigned char* pixels);
}
extern const unsigned char embedded_icon[];
extern const std::size_t embedded_icon_size;

namespace {

constexpr int MAX_SIDE = 1024;

}  // namespace

std::optional<Icon> decode_icon(std::span<const std::uint8_t> png) {
    // The decoder takes its size as an int, so a larger buffer could not be passed whole.
    if (png.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
    int w = 0, h = 0;
    unsigned char* px = receiver_decode_png(png.data(), static_cast<int>(png.size()), &w, &h);
    if (!px) return std::nullopt;
    Icon icon;
    if (w > 0 && h > 0 && w <= MAX_SIDE && h <= MAX_SIDE)
        icon = Icon{w, h, std::vector<std::uint8_t>(px, px + static_cast<std::size_t>(w) * h * 4)};
    receiver_free_png(px);
    // Still empty when a side was out of range; tested after the free, so that path releases the
    // pixels too.
    if (icon.rgba.empty()) return std::nullopt;
    return icon;
}

std::span<const std::uint8_t> embedded_icon_bytes() { return {embedded_icon, embedded_icon_size}; }
