/*
 * Fetches the text as UTF-16 in a buffer the system allocates, then converts it in two passes, one
 * to measure and one to fill.
 */
#include <windows.h>

#include "base/os_error.h"

// The system's text for a Windows error code, as UTF-8.
std::string os_error_message(int code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // A code without a text gives an empty string, for which os_error_text supplies its own words.
    if (n == 0 || !text) return {};
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    std::string out(bytes > 0 ? static_cast<std::size_t>(bytes) : 0, '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), out.data(), bytes, nullptr,
                            nullptr);
    LocalFree(text);
    return out;
}
