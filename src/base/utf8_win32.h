// Windows hands out names as UTF-16; the receiver keeps text in UTF-8. For the
// Windows files only.
#pragma once

#include <windows.h>

#include <string>

namespace utf8 {

inline std::string from_wide(const wchar_t* w) {
    if (!w || !*w) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}

}  // namespace utf8
