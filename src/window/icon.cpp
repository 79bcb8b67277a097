#include "window/icon.h"

#include <cstring>
#include <limits>

extern "C" {
unsigned char* receiver_decode_png(const unsigned char* data, int size, int* w, int* h);
void receiver_free_png(unsigned char* pixels);
}
extern const unsigned char embedded_icon[];
extern const std::size_t embedded_icon_size;

namespace {

constexpr int MAX_SIDE = 1024;

std::uint32_t u16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t u32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool is_png(std::span<const std::uint8_t> d) {
    static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return d.size() >= 8 && std::memcmp(d.data(), sig, 8) == 0;
}

std::optional<Icon> decode_png(std::span<const std::uint8_t> d) {
    if (d.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
    int w = 0, h = 0;
    unsigned char* px = receiver_decode_png(d.data(), static_cast<int>(d.size()), &w, &h);
    if (!px) return std::nullopt;
    Icon icon;
    if (w > 0 && h > 0 && w <= MAX_SIDE && h <= MAX_SIDE) {
        icon = Icon{w, h, std::vector<std::uint8_t>(px, px + static_cast<std::size_t>(w) * h * 4)};
    }
    receiver_free_png(px);
    if (icon.rgba.empty()) return std::nullopt;
    return icon;
}

// A 32-bit BI_RGB bitmap as stored in an ICO: a 40-byte header whose height is
// doubled, BGRA rows bottom-up, then the 1-bit AND mask.
std::optional<Icon> decode_bitmap(std::span<const std::uint8_t> d) {
    if (d.size() < 40 || u32(d.data()) != 40) return std::nullopt;
    const auto w = static_cast<std::int32_t>(u32(d.data() + 4));
    const auto h2 = static_cast<std::int32_t>(u32(d.data() + 8));
    if (u16(d.data() + 12) != 1 || u16(d.data() + 14) != 32 || u32(d.data() + 16) != 0)
        return std::nullopt;
    if (w <= 0 || w > MAX_SIDE || h2 <= 0 || h2 % 2 != 0 || h2 / 2 > MAX_SIDE) return std::nullopt;
    const std::size_t h = static_cast<std::size_t>(h2 / 2);
    const std::size_t width = static_cast<std::size_t>(w);
    const std::size_t colour_bytes = width * h * 4;
    if (d.size() - 40 < colour_bytes) return std::nullopt;
    const std::size_t mask_stride = (width + 31) / 32 * 4;
    const bool has_mask = d.size() - 40 - colour_bytes >= mask_stride * h;

    Icon icon{static_cast<int>(width), static_cast<int>(h),
              std::vector<std::uint8_t>(colour_bytes)};
    bool any_alpha = false;
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* src = d.data() + 40 + (h - 1 - y) * width * 4;
        std::uint8_t* dst = icon.rgba.data() + y * width * 4;
        for (std::size_t x = 0; x < width; ++x) {
            dst[4 * x + 0] = src[4 * x + 2];
            dst[4 * x + 1] = src[4 * x + 1];
            dst[4 * x + 2] = src[4 * x + 0];
            dst[4 * x + 3] = src[4 * x + 3];
            any_alpha |= src[4 * x + 3] != 0;
        }
    }
    if (!any_alpha) {
        // Old-style icons leave alpha at zero and say transparency in the mask.
        const std::uint8_t* mask = d.data() + 40 + colour_bytes;
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < width; ++x) {
                const bool clear =
                    has_mask && (mask[(h - 1 - y) * mask_stride + x / 8] & (0x80 >> (x % 8)));
                icon.rgba[(y * width + x) * 4 + 3] = clear ? 0 : 255;
            }
    }
    return icon;
}

}  // namespace

std::optional<Icon> decode_icon(std::span<const std::uint8_t> ico) {
    if (ico.size() < 6 || u16(ico.data()) != 0 || u16(ico.data() + 2) != 1) return std::nullopt;
    const std::size_t count = u16(ico.data() + 4);
    if (count == 0 || ico.size() < 6 + 16 * count) return std::nullopt;

    std::size_t best = count;
    std::uint32_t best_bpp = 0, best_area = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = ico.data() + 6 + 16 * i;
        const std::uint32_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
        const std::uint32_t bpp = u16(e + 6);
        if (best == count || bpp > best_bpp || (bpp == best_bpp && w * h > best_area)) {
            best = i;
            best_bpp = bpp;
            best_area = w * h;
        }
    }
    const std::uint8_t* e = ico.data() + 6 + 16 * best;
    const std::size_t size = u32(e + 8), offset = u32(e + 12);
    if (offset > ico.size() || size > ico.size() - offset || size == 0) return std::nullopt;
    const auto image = ico.subspan(offset, size);
    return is_png(image) ? decode_png(image) : decode_bitmap(image);
}

std::span<const std::uint8_t> embedded_icon_bytes() { return {embedded_icon, embedded_icon_size}; }
