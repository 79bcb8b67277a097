// A Windows window with a multi-line EDIT control that takes the focus and writes
// everything typed into it, as UTF-8, to a file after each change.
//   edit_target.exe FILE [popup|menubar]
// popup: a popup menu opens over it (TrackPopupMenu, its item "Delete all"
// selected, which would write "<Delete all>"); menubar: it has a menu bar with
// that item, which the test enters with Alt. FILE.menu is written while the
// window's thread is in the menu, and the menu closes once FILE.close exists.
#include <windows.h>

#include <cstdio>
#include <string>

#include "utf8_file.h"

namespace {
std::wstring g_path;
HWND g_edit = nullptr;
constexpr UINT DELETE_ALL = 1;
constexpr UINT_PTR CLOSE_TIMER = 7;

void mark(const wchar_t* suffix) {
    if (FILE* f = _wfopen((g_path + suffix).c_str(), L"wb")) std::fclose(f);
}

void save() {
    const int n = GetWindowTextLengthW(g_edit);
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    GetWindowTextW(g_edit, text.data(), n + 1);
    text.resize(static_cast<std::size_t>(n));
    write_utf8_file(g_path, text);
}

LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COMMAND && HIWORD(wp) == EN_CHANGE) save();
    if (msg == WM_COMMAND && LOWORD(wp) == DELETE_ALL) {
        SendMessageW(g_edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L"<Delete all>"));
        save();
    }
    if (msg == WM_ENTERMENULOOP) mark(L".menu");
    if (msg == WM_EXITMENULOOP) DeleteFileW((g_path + L".menu").c_str());
    // Timers are dispatched inside the menu's own loop too.
    if (msg == WM_TIMER && wp == CLOSE_TIMER &&
        GetFileAttributesW((g_path + L".close").c_str()) != INVALID_FILE_ATTRIBUTES) {
        KillTimer(w, CLOSE_TIMER);
        EndMenu();
    }
    if (msg == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(w, msg, wp, lp);
}
}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc != 2 && argc != 3) return 2;
    g_path = argv[1];
    const std::wstring mode = argc == 3 ? argv[2] : L"";
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"edit-target";
    RegisterClassW(&wc);
    HMENU bar = nullptr;
    if (mode == L"menubar") {
        bar = CreateMenu();
        HMENU file = CreatePopupMenu();
        AppendMenuW(file, MF_STRING, DELETE_ALL, L"Delete all");
        AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"File");
    }
    HWND w = CreateWindowExW(0, L"edit-target", L"edit target", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                             450, 0, 300, 200, nullptr, bar, wc.hInstance, nullptr);
    g_edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_WANTRETURN,
                             0, 0, 280, 160, w, nullptr, wc.hInstance, nullptr);
    SetForegroundWindow(w);
    SetFocus(g_edit);
    save();
    if (!mode.empty()) SetTimer(w, CLOSE_TIMER, 100, nullptr);
    if (mode == L"popup") {
        HMENU popup = CreatePopupMenu();
        AppendMenuW(popup, MF_STRING, DELETE_ALL, L"Delete all");
        // Its item selected, as the pointer resting on it leaves it: an Enter picks it.
        PostMessageW(w, WM_KEYDOWN, VK_DOWN, 0);
        TrackPopupMenu(popup, TPM_LEFTALIGN, 460, 40, 0, w, nullptr);
        DestroyMenu(popup);
        SetFocus(g_edit);
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
