#include "window/icon.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using Bytes = std::vector<std::uint8_t>;

void put32be(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

// A valid RGBA PNG of `w` x `h` pixels, every one (9, 8, 7, 255): stored
// (uncompressed) deflate blocks, so no encoder is needed. The decoder does not
// check CRCs, which are left zero.
Bytes png(std::uint32_t w, std::uint32_t h) {
    Bytes raw;
    for (std::uint32_t y = 0; y < h; ++y) {
        raw.push_back(0);  // no filter
        for (std::uint32_t x = 0; x < w; ++x) raw.insert(raw.end(), {9, 8, 7, 255});
    }
    Bytes z{0x78, 0x01};
    for (std::size_t at = 0; at < raw.size();) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        z.push_back(at + n == raw.size() ? 1 : 0);
        z.insert(z.end(), {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                           static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)});
        z.insert(z.end(), raw.begin() + static_cast<long>(at),
                 raw.begin() + static_cast<long>(at + n));
        at += n;
    }
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
    put32be(z, b << 16 | a);

    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto chunk = [&](const char* kind, const Bytes& data) {
        put32be(out, static_cast<std::uint32_t>(data.size()));
        out.insert(out.end(), kind, kind + 4);
        out.insert(out.end(), data.begin(), data.end());
        put32be(out, 0);
    };
    Bytes ihdr;
    put32be(ihdr, w);
    put32be(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA
    chunk("IHDR", ihdr);
    chunk("IDAT", z);
    chunk("IEND", {});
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

// The .exe carries the ICO; the window shows its 256-pixel image, so the two
// must not drift apart when the icon is drawn anew.
TEST(Icon, TheExesIconHoldsTheWindowsImageAndFiveSmallerOnes) {
    std::ifstream f(std::string(ASSETS_DIR) + "/receiver.ico", std::ios::binary);
    const Bytes ico((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GE(ico.size(), 6u + 6 * 16);
    EXPECT_EQ(ico[4], 6);
    const auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(ico[at] | ico[at + 1] << 8 | ico[at + 2] << 16 |
                                          ico[at + 3] << 24);
    };
    const int sides[] = {0, 128, 64, 48, 32, 16};
    std::uint32_t expected_offset = 6 + 6 * 16;
    for (std::size_t i = 0; i < 6; ++i) {
        const std::size_t e = 6 + 16 * i;
        EXPECT_EQ(ico[e], sides[i]);
        EXPECT_EQ(ico[e + 6], 32);  // bits per pixel
        const std::uint32_t size = u32(e + 8), offset = u32(e + 12);
        EXPECT_EQ(offset, expected_offset);  // back to back
        expected_offset += size;
        if (i == 0) {
            const auto window = embedded_icon_bytes();
            ASSERT_LE(offset + size, ico.size());
            EXPECT_EQ(Bytes(ico.begin() + offset, ico.begin() + offset + size),
                      Bytes(window.begin(), window.end()));
        }
    }
    EXPECT_EQ(expected_offset, ico.size());
}

TEST(Icon, DecodesAnyPngUpToTheLargestSide) {
    for (const std::uint32_t side : {1u, 3u, 1024u}) {
        const auto icon = decode_icon(png(side, 2));
        ASSERT_TRUE(icon.has_value()) << side;
        EXPECT_EQ(icon->width, static_cast<int>(side));
        EXPECT_EQ(icon->height, 2);
        EXPECT_EQ(Bytes(icon->rgba.end() - 4, icon->rgba.end()), (Bytes{9, 8, 7, 255}));
    }
}

TEST(Icon, MalformedOrOversizedInputGivesNoIcon) {
    const Bytes good = png(4, 4);
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"signature only", Bytes(good.begin(), good.begin() + 8)},
        {"not a png", Bytes(64, 0xAB)},
        {"wider than 1024", png(1025, 1)},
        {"taller than 1024", png(1, 1025)},
        {"no image data", Bytes(good.begin(), good.begin() + 33)},
    };
    for (const auto& c : cases) EXPECT_FALSE(decode_icon(c.bytes).has_value()) << c.name;
}

// Cut anywhere, the asset is never read past its end (the ASan run checks):
// cut inside its image data it gives no icon (what a cut in the closing
// chunk gives is the decoder's affair).
TEST(Icon, TruncatedAssetNeverDecodesPastItsEnd) {
    const auto real = embedded_icon_bytes();
    for (std::size_t n = 0; n < real.size(); n += 97) {
        const auto icon = decode_icon(real.first(n));
        if (n + 12 < real.size()) {
            EXPECT_FALSE(icon.has_value()) << n;
        }
    }
}

}  // namespace
