#include "window/icon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = v & 0xFF;
    b[at + 1] = (v >> 8) & 0xFF;
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

// A 32-bit ICO bitmap whose pixel (x, y) is (x, y, 7, 200) in RGBA.
Bytes bitmap(int n) {
    Bytes b(40 + n * n * 4 + n * ((n + 31) / 32 * 4), 0);
    put32(b, 0, 40);
    put32(b, 4, n);
    put32(b, 8, 2 * n);
    put16(b, 12, 1);
    put16(b, 14, 32);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            std::uint8_t* p = &b[40 + ((n - 1 - y) * n + x) * 4];  // stored bottom-up, BGRA
            p[0] = 7, p[1] = static_cast<std::uint8_t>(y), p[2] = static_cast<std::uint8_t>(x),
            p[3] = 200;
        }
    return b;
}

struct Entry {
    int side;  // 256 is written as 0
    int bpp;
    Bytes data;
};

Bytes ico(const std::vector<Entry>& entries) {
    Bytes out(6 + 16 * entries.size(), 0);
    put16(out, 2, 1);
    put16(out, 4, static_cast<std::uint32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t e = 6 + 16 * i;
        out[e] = out[e + 1] = static_cast<std::uint8_t>(entries[i].side % 256);
        put16(out, e + 4, 1);
        put16(out, e + 6, entries[i].bpp);
        put32(out, e + 8, static_cast<std::uint32_t>(entries[i].data.size()));
        put32(out, e + 12, static_cast<std::uint32_t>(out.size()));
        out.insert(out.end(), entries[i].data.begin(), entries[i].data.end());
    }
    return out;
}

TEST(Icon, EmbeddedAssetGivesTheLargestImageAsRgba) {
    auto icon = decode_icon(embedded_icon_bytes());
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->width, 256);
    EXPECT_EQ(icon->height, 256);
    ASSERT_EQ(icon->rgba.size(), 262144u);
    const std::uint8_t* corner = &icon->rgba[0];
    EXPECT_EQ(corner[3], 0);  // rounded corner: transparent
    const std::uint8_t* edge = &icon->rgba[(128 * 256 + 12) * 4];
    EXPECT_EQ(Bytes(edge, edge + 4), (Bytes{46, 160, 67, 255}));  // the green backdrop
}

TEST(Icon, EmbeddedAssetHasSixDeepImagesInOrder) {
    const auto bytes = embedded_icon_bytes();
    ASSERT_GE(bytes.size(), 6u + 6 * 16);
    EXPECT_EQ(bytes[4], 6);
    const int sides[] = {0, 128, 64, 48, 32, 16};
    std::uint32_t expected_offset = 6 + 6 * 16;
    for (int i = 0; i < 6; ++i) {
        const std::uint8_t* e = bytes.data() + 6 + 16 * i;
        EXPECT_EQ(e[0], sides[i]);
        EXPECT_EQ(e[6], 32);  // bits per pixel
        std::uint32_t size, offset;
        std::memcpy(&size, e + 8, 4);
        std::memcpy(&offset, e + 12, 4);
        EXPECT_EQ(offset, expected_offset);  // back to back
        expected_offset += size;
        if (i > 0) {
            EXPECT_EQ(size, 40u + sides[i] * sides[i] * 4 + sides[i] * ((sides[i] + 31) / 32 * 4));
        }
    }
    EXPECT_EQ(expected_offset, bytes.size());
}

TEST(Icon, PicksDeepestThenLargestAndDecodesBitmaps) {
    // The 8-bit entry is larger but shallower; between the 32-bit ones the larger wins.
    const Bytes file = ico({{2, 32, bitmap(2)}, {8, 8, Bytes(300, 0xAB)}, {4, 32, bitmap(4)}});
    auto icon = decode_icon(file);
    ASSERT_TRUE(icon.has_value());
    ASSERT_EQ(icon->width, 4);
    ASSERT_EQ(icon->height, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const std::uint8_t* p = &icon->rgba[(y * 4 + x) * 4];
            EXPECT_EQ(Bytes(p, p + 4),
                      (Bytes{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 200}))
                << x << "," << y;
        }
}

TEST(Icon, ZeroAlphaBitmapTakesTransparencyFromItsMask) {
    Bytes b = bitmap(2);
    for (std::size_t i = 40 + 3; i < 40 + 16; i += 4) b[i] = 0;
    b[40 + 16] = 0x80;  // mask row 0 is the bottom row: its left pixel is clear
    auto icon = decode_icon(ico({{2, 32, b}}));
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->rgba[(1 * 2 + 0) * 4 + 3], 0);
    EXPECT_EQ(icon->rgba[(1 * 2 + 1) * 4 + 3], 255);
    EXPECT_EQ(icon->rgba[(0 * 2 + 0) * 4 + 3], 255);
}

struct Malformed {
    const char* name;
    std::function<void(Bytes&)> spoil;
};
void PrintTo(const Malformed& m, std::ostream* os) { *os << m.name; }

class MalformedIcon : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedIcon, GivesNoIcon) {
    Bytes file = ico({{4, 32, bitmap(4)}});
    GetParam().spoil(file);
    EXPECT_FALSE(decode_icon(file).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedIcon,
    ::testing::Values(
        Malformed{"empty", [](Bytes& b) { b.clear(); }},
        Malformed{"short_header", [](Bytes& b) { b.resize(5); }},
        Malformed{"not_an_icon_type", [](Bytes& b) { put16(b, 2, 2); }},
        Malformed{"no_entries", [](Bytes& b) { put16(b, 4, 0); }},
        Malformed{"more_entries_than_bytes", [](Bytes& b) { put16(b, 4, 4000); }},
        Malformed{"offset_past_the_end", [](Bytes& b) { put32(b, 6 + 12, 1u << 30); }},
        Malformed{"size_past_the_end", [](Bytes& b) { put32(b, 6 + 8, 0xFFFFFFF0u); }},
        Malformed{"zero_size", [](Bytes& b) { put32(b, 6 + 8, 0); }},
        Malformed{"image_truncated", [](Bytes& b) { b.resize(b.size() - 40); }},
        Malformed{"header_size_lies", [](Bytes& b) { put32(b, 22, 12); }},
        Malformed{"not_32_bit", [](Bytes& b) { put16(b, 22 + 14, 24); }},
        Malformed{"compressed_bitmap", [](Bytes& b) { put32(b, 22 + 16, 3); }},
        Malformed{"negative_width", [](Bytes& b) { put32(b, 22 + 4, 0xFFFFFFFCu); }},
        Malformed{"huge_height", [](Bytes& b) { put32(b, 22 + 8, 0x7FFFFFFEu); }},
        Malformed{"odd_height", [](Bytes& b) { put32(b, 22 + 8, 7); }},
        Malformed{"broken_png",
                  [](Bytes& b) {
                      const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
                      std::memcpy(&b[22], sig, 8);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Icon, TruncatedAssetNeverDecodesPastItsEnd) {
    const auto real = embedded_icon_bytes();
    std::uint32_t first_end;
    std::memcpy(&first_end, real.data() + 6 + 12, 4);
    std::uint32_t first_size;
    std::memcpy(&first_size, real.data() + 6 + 8, 4);
    first_end += first_size;
    for (std::size_t n = 0; n < real.size(); n += 997) {
        auto icon = decode_icon(real.first(n));
        EXPECT_EQ(icon.has_value(), n >= first_end) << n;
    }
    // A PNG cut short inside its own bounds fails cleanly too.
    Bytes cut(real.begin(), real.end());
    put32(cut, 6 + 8, first_size / 2);
    EXPECT_FALSE(decode_icon(cut).has_value());
}

}  // namespace
