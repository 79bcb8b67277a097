// A Windows window that reads keys as the programs that pass them on do, and
// writes the text they make, as UTF-8, to FILE after each key:
//   key_target.exe FILE hook      a low-level keyboard hook, while the window is
//                                 active, takes every key and keeps only real
//                                 ones by their scan codes, as a virtual
//                                 machine's console hands them to its guest
//   key_target.exe FILE keydown   WM_KEYDOWN only (no TranslateMessage), as a
//                                 remote-control viewer or a game reads keys
// FILE.events gets one line per key event it saw ("vk scan flags"), and
// FILE.dropped one per event it could not use (a Unicode key event: VK_PACKET).
#include <windows.h>

#include <cstdio>
#include <string>

#include "utf8_file.h"

namespace {
std::wstring g_path;
HWND g_window = nullptr;
std::wstring g_text;
bool g_shift = false, g_ctrl = false, g_altgr = false, g_alt = false;

void append_line(const wchar_t* suffix, const char* line) {
    if (FILE* f = _wfopen((g_path + suffix).c_str(), L"ab")) {
        std::fputs(line, f);
        std::fclose(f);
    }
}

void save() { write_utf8_file(g_path, g_text); }

// What the guest's keyboard (the same layout) makes of a key down.
void key_down(UINT vk, UINT scan) {
    if (vk == VK_RETURN) {
        g_text += L"\r\n";
    } else if (vk == VK_TAB) {
        g_text += L"\t";
    } else {
        BYTE state[256] = {};
        if (g_shift) state[VK_SHIFT] = 0x80;
        if (g_ctrl || g_altgr) state[VK_CONTROL] = 0x80;
        if (g_altgr || g_alt) state[VK_MENU] = 0x80;
        if (GetKeyState(VK_CAPITAL) & 1) state[VK_CAPITAL] = 0x01;
        wchar_t out[8] = {};
        const int n = ToUnicode(vk, scan, state, out, 8, 0);
        if (n > 0) g_text.append(out, static_cast<std::size_t>(n));
    }
    save();
}

LRESULT CALLBACK hook(int code, WPARAM wp, LPARAM lp) {
    if (code != HC_ACTION || GetForegroundWindow() != g_window)
        return CallNextHookEx(nullptr, code, wp, lp);
    const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lp);
    char line[64];
    std::snprintf(line, sizeof line, "%lx %lx %lx\n", k->vkCode, k->scanCode, k->flags);
    append_line(L".events", line);
    const bool up = (k->flags & LLKHF_UP) != 0;
    const bool extended = (k->flags & LLKHF_EXTENDED) != 0;
    // The guest gets scan codes: an event without one has nothing to send.
    if (k->vkCode == VK_PACKET || k->scanCode == 0) {
        append_line(L".dropped", line);
        return 1;
    }
    const UINT scan = k->scanCode | (extended ? 0xE000 : 0);
    switch (scan) {
        case 0x2A:
        case 0x36:
            g_shift = !up;
            return 1;
        case 0x1D:
        case 0xE01D:
            g_ctrl = !up;
            return 1;
        case 0xE038:
            g_altgr = !up;
            return 1;
        case 0x38:
            g_alt = !up;
            return 1;
        default:
            break;
    }
    if (!up) key_down(MapVirtualKeyW(scan, MAPVK_VSC_TO_VK_EX), k->scanCode);
    return 1;  // captured: nothing reaches the host's programs
}

LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN || msg == WM_KEYUP || msg == WM_SYSKEYUP) {
        char line[64];
        std::snprintf(line, sizeof line, "%llx %llx %x\n", static_cast<unsigned long long>(wp),
                      static_cast<unsigned long long>((lp >> 16) & 0x1FF), msg);
        append_line(L".events", line);
    }
    if (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN) {
        if (wp == VK_PACKET) {
            append_line(L".dropped", "VK_PACKET\n");
            return 0;
        }
        if (wp == VK_SHIFT || wp == VK_CONTROL || wp == VK_MENU) return 0;
        BYTE state[256] = {};
        GetKeyboardState(state);
        if (wp == VK_RETURN) {
            g_text += L"\r\n";
        } else {
            wchar_t out[8] = {};
            const int n = ToUnicode(static_cast<UINT>(wp), static_cast<UINT>((lp >> 16) & 0xFF),
                                    state, out, 8, 0);
            if (n > 0) g_text.append(out, static_cast<std::size_t>(n));
        }
        save();
        return 0;
    }
    if (msg == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(w, msg, wp, lp);
}
}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc != 3) return 2;
    g_path = argv[1];
    const std::wstring mode = argv[2];
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"key-target";
    RegisterClassW(&wc);
    g_window = CreateWindowExW(0, L"key-target", L"key target", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                               450, 0, 300, 200, nullptr, nullptr, wc.hInstance, nullptr);
    HHOOK hooked = nullptr;
    if (mode == L"hook") hooked = SetWindowsHookExW(WH_KEYBOARD_LL, hook, wc.hInstance, 0);
    if (mode == L"hook" && !hooked) return 3;
    SetForegroundWindow(g_window);
    SetFocus(g_window);
    save();
    MSG msg;
    // No TranslateMessage: nothing turns keys into WM_CHAR here.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    if (hooked) UnhookWindowsHookEx(hooked);
    return 0;
}
