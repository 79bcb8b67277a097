// Stands in for netsh.exe in the package test's Wine prefix (Wine's own netsh
// is a stub): appends its command line to C:\netsh-calls.txt and succeeds, so
// the test sees exactly which firewall commands the installer issues.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    HANDLE f = CreateFileW(L"C:\\netsh-calls.txt", FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 1;
    const wchar_t* line = GetCommandLineW();
    DWORD written = 0;
    WriteFile(f, line, static_cast<DWORD>(lstrlenW(line) * sizeof(wchar_t)), &written, nullptr);
    WriteFile(f, L"\n", sizeof(wchar_t), &written, nullptr);
    CloseHandle(f);
    return 0;
}
