// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace utf8 {

inline constexpr char32_t INVALID = 0xFFFFFFFF;

// Decodes the character at `pos` and advances `pos` past it; returns INVALID
// (and advances by one byte) on a malformed sequence.
inline char32_t next(std::string_view s, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t len;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return INVALID;
    }
    if (s.size() - pos < len) {
        ++pos;
        return INVALID;
    }
    for (std::size_t i = 1; i < len; ++i) {
        const std::uint8_t b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return INVALID;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return INVALID;
    }
    pos += len;
    return cp;
}

inline bool valid(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        // ASCII runs are the common case for scanned codes.
        if (static_cast<std::uint8_t>(s[pos]) < 0x80) {
            ++pos;
            continue;
        }
        if (next(s, pos) == INVALID) return false;
    }
    return true;
}

// Appends the UTF-8 form of a Unicode scalar value.
inline void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A character's UTF-16 units: one, or a surrogate pair (high first).
struct Utf16Units {
    std::uint16_t unit[2] = {};
    std::size_t count = 0;
};
inline Utf16Units utf16_units(char32_t c) {
    if (c < 0x10000) return {{static_cast<std::uint16_t>(c), 0}, 1};
    const std::uint32_t v = c - 0x10000;
    return {{static_cast<std::uint16_t>(0xD800 + (v >> 10)),
             static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF))},
            2};
}

// Control characters other than Tab and line feed (C0 and DEL) in valid
// UTF-8 text: a GS1 code's group separators (U+001D), which many text boxes
// drop, counted so that the log can tell a dropped one from one never sent.
inline std::size_t count_controls(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t at = 0; at < s.size();) {
        const char32_t c = next(s, at);
        if ((c < 0x20 && c != U'\t' && c != U'\n') || c == 0x7F) ++n;
    }
    return n;
}

}  // namespace utf8
