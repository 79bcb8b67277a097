#include <windows.h>

#include <string>

#include "window/message_box.h"

namespace {
std::wstring wide(const char* utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring out(n > 0 ? static_cast<std::size_t>(n) : 0, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out.data(), n);
    return out;
}
}  // namespace

void show_error_message(const char* caption, const char* text) {
    // Whatever it returns, the box has been dismissed (or could not be shown).
    MessageBoxW(nullptr, wide(text).c_str(), wide(caption).c_str(), MB_ICONERROR);
}

void show_command_line_answer(const char* caption, const char* text) {
    MessageBoxW(nullptr, wide(text).c_str(), wide(caption).c_str(), MB_ICONINFORMATION);
}
