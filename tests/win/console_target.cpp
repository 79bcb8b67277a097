// A console program that reads what is typed into its console window and
// writes it, as UTF-8, to FILE after each line or key:
//   console_target.exe FILE line      ReadConsoleW, line by line (as cmd's set /p)
//   console_target.exe FILE records   ReadConsoleInputW: the character of each
//                                     key-down record, Enter as CR LF (as the
//                                     text programs of a warehouse read keys)
// FILE.records gets one line per key record ("vk scan char").
#include <windows.h>

#include <cstdio>
#include <string>

#include "utf8_file.h"

namespace {
std::wstring g_path;
std::wstring g_text;

void save() { write_utf8_file(g_path, g_text); }
}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc != 3) return 2;
    g_path = argv[1];
    const std::wstring mode = argv[2];
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    SetConsoleTitleW(L"console target");
    save();
    if (mode == L"line") {
        wchar_t buffer[4096];
        DWORD got = 0;
        while (ReadConsoleW(in, buffer, 4096, &got, nullptr) && got > 0) {
            g_text.append(buffer, got);
            save();
        }
        return 0;
    }
    SetConsoleMode(in, 0);  // raw key records, no line editing
    INPUT_RECORD record;
    DWORD got = 0;
    while (ReadConsoleInputW(in, &record, 1, &got) && got == 1) {
        if (record.EventType != KEY_EVENT) continue;
        const KEY_EVENT_RECORD& k = record.Event.KeyEvent;
        if (FILE* f = _wfopen((g_path + L".records").c_str(), L"ab")) {
            std::fprintf(f, "%x %x %x %d\n", k.wVirtualKeyCode, k.wVirtualScanCode,
                         static_cast<unsigned>(k.uChar.UnicodeChar), k.bKeyDown ? 1 : 0);
            std::fclose(f);
        }
        if (!k.bKeyDown) continue;
        if (k.wVirtualKeyCode == VK_RETURN)
            g_text += L"\r\n";
        else if (k.uChar.UnicodeChar)
            g_text += k.uChar.UnicodeChar;
        else
            continue;
        save();
    }
    return 0;
}
