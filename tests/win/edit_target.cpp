// A Windows window with a multi-line EDIT control that takes the focus and writes
// everything typed into it, as UTF-8, to a file after each change.
//   edit_target.exe FILE
#include <windows.h>

#include <cstdio>
#include <string>

namespace {
std::wstring g_path;
HWND g_edit = nullptr;

void save() {
    const int n = GetWindowTextLengthW(g_edit);
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    GetWindowTextW(g_edit, text.data(), n + 1);
    text.resize(static_cast<std::size_t>(n));
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), n, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), n, out.data(), bytes, nullptr, nullptr);
    if (FILE* f = _wfopen(g_path.c_str(), L"wb")) {
        std::fwrite(out.data(), 1, out.size(), f);
        std::fclose(f);
    }
}

LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COMMAND && HIWORD(wp) == EN_CHANGE) save();
    if (msg == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(w, msg, wp, lp);
}
}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc != 2) return 2;
    g_path = argv[1];
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"edit-target";
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, L"edit-target", L"edit target", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                             450, 0, 300, 200, nullptr, nullptr, wc.hInstance, nullptr);
    g_edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_WANTRETURN,
                             0, 0, 280, 160, w, nullptr, wc.hInstance, nullptr);
    SetForegroundWindow(w);
    SetFocus(g_edit);
    save();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
