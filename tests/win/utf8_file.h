// The Windows targets write what they got as UTF-8, for the tests to read.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

inline void write_utf8_file(const std::wstring& path, const std::wstring& text) {
    const int n = static_cast<int>(text.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), n, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), n, out.data(), bytes, nullptr, nullptr);
    if (FILE* f = _wfopen(path.c_str(), L"wb")) {
        std::fwrite(out.data(), 1, out.size(), f);
        std::fclose(f);
    }
}
