// SendInput behind the input seam: the batch's records go to the system in one
// call, as Unicode key events or, for programs that read keys (consoles, and
// those that pass keys on), as the keys of the window's own layout.
#include <windows.h>
// windows.h first: the others need its types.
#include <imm.h>
#include <wtsapi32.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/os_error.h"
#include "base/utf8_win32.h"
#include "keyboard/input_sink.h"
#include "keyboard/keyboard_output.h"
#include "keyboard/margins.h"
#include "keyboard/records/record_paths.h"
#include "keyboard/records/send_input_records.h"
#include "keyboard/records/windows_route.h"
#include "keyboard/windows/layout_win32.h"

namespace {

constexpr const char* LOCKED_DESKTOP_MESSAGE =
    "the system refused the keys: the screen was locked or a secure desktop (Ctrl+Alt+Del, an "
    "administrator prompt) came up";

// The integrity level (a mandatory-label RID) of a process; 0 when it cannot be
// read, which then counts as no higher than ours.
DWORD integrity_of(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return 0;
    DWORD size = 0;
    GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    DWORD rid = 0;
    if (size && GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), size, &size)) {
        const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data());
        const DWORD count = *GetSidSubAuthorityCount(label->Label.Sid);
        if (count > 0) rid = *GetSidSubAuthority(label->Label.Sid, count - 1);
    }
    CloseHandle(token);
    return rid;
}

// Whether the keys would reach the user's desktop. The lock screen, the
// Ctrl+Alt+Del screen and the UAC prompt run on desktops of their own (the
// Winlogon and secure desktops) that a program may not open: there SendInput
// inserts nothing, and the code would be lost.
bool on_the_users_desktop() {
    HDESK desktop = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
    if (!desktop) return false;
    wchar_t name[64] = {};
    DWORD needed = 0;
    const bool named =
        GetUserObjectInformationW(desktop, UOI_NAME, name, sizeof name - sizeof name[0], &needed);
    CloseDesktop(desktop);
    return named && lstrcmpiW(name, L"Default") == 0;
}

// WTSSessionInfoEx's answer, as wtsapi32.h declares it; mingw-w64's header
// lacks it.
constexpr auto SESSION_INFO_EX = static_cast<WTS_INFO_CLASS>(25);
constexpr LONG SESSION_UNLOCKED = 1;  // WTS_SESSIONSTATE_UNLOCK
struct SessionInfoLevel1 {
    ULONG session_id;
    WTS_CONNECTSTATE_CLASS state;
    LONG flags;
    WCHAR station[33], user[21], domain[18];
    LARGE_INTEGER logon, connect, disconnect, last_input, now;
    DWORD in_bytes, out_bytes, in_frames, out_frames, in_compressed, out_compressed;
};
struct SessionInfoEx {
    DWORD level;
    SessionInfoLevel1 level1;
};

// Off the user's desktop: the lock screen, or a secure desktop of a system
// prompt (UAC, Ctrl+Alt+Del) in a session that is not locked. A session
// whose state the system does not tell counts as locked, the word that was
// true more often.
Refusal::Why off_desktop_cause() {
    LPWSTR buffer = nullptr;
    DWORD size = 0;
    bool unlocked = false;
    if (WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, SESSION_INFO_EX,
                                    &buffer, &size) &&
        buffer) {
        const auto* info = reinterpret_cast<const SessionInfoEx*>(buffer);
        unlocked = size >= sizeof(SessionInfoEx) && info->level == 1 &&
                   info->level1.flags == SESSION_UNLOCKED;
        WTSFreeMemory(buffer);
    }
    return unlocked ? Refusal::Why::system_prompt : Refusal::Why::screen_locked;
}

// Whether the window's thread is in a menu (a menu bar entered with Alt, a
// popup or system menu) or moving or sizing a window: its modal loop takes
// the keys, and a code's Enter would pick the selected item.
bool in_menu_or_move(DWORD thread) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(thread, &info)) return false;
    return (info.flags &
            (GUI_INMENUMODE | GUI_POPUPMENUMODE | GUI_SYSTEMMENUMODE | GUI_INMOVESIZE)) != 0;
}

// The records into the system in one SendInput call, and its words when it
// took fewer.
Injected inject_records(std::span<const KeyRecord> records) {
    std::vector<INPUT> inputs(records.size(), INPUT{});
    for (std::size_t i = 0; i < records.size(); ++i) {
        INPUT& in = inputs[i];
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = records[i].vk;
        in.ki.wScan = records[i].scan;
        in.ki.dwFlags = records[i].flags;
        in.ki.time = records[i].time;
        in.ki.dwExtraInfo = records[i].extra_info;
    }
    SetLastError(0);
    Injected got{SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)), {}};
    if (got.inserted < records.size()) {
        // UIPI drops the events without an error code of its own; a desktop
        // that was locked or switched to the secure one since the check
        // refuses them with ERROR_ACCESS_DENIED.
        const DWORD error = GetLastError();
        got.cause = error == ERROR_ACCESS_DENIED ? LOCKED_DESKTOP_MESSAGE : NOT_ALL_SENT_MESSAGE;
        if (error) got.cause += " (" + os_error_text(static_cast<int>(error)) + ")";
    }
    return got;
}

// The file name of the process's executable, without its folder.
std::string exe_name_of(HANDLE process) {
    if (!process) return {};
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (!QueryFullProcessImageNameW(process, 0, path, &size)) return {};
    const wchar_t* name = path;
    for (const wchar_t* at = path; *at; ++at)
        if (*at == L'\\' || *at == L'/') name = at + 1;
    return utf8::from_wide(name);
}

std::string class_of(HWND window) {
    wchar_t name[256] = {};
    return GetClassNameW(window, name, 256) ? utf8::from_wide(name) : std::string();
}

// Whether the window's input method editor is open (composing): asked of
// its IME window, which answers for another process too.
bool ime_open(HWND window) {
    HWND ime = ImmGetDefaultIMEWnd(window);
    if (!ime) return false;
    DWORD_PTR open = 0;
    // A hung program answers nothing (margins::windows_sink::IME_ANSWER).
    // IMC_GETOPENSTATUS is 5.
    constexpr auto ANSWER_WITHIN_MS = static_cast<UINT>(margins::windows_sink::IME_ANSWER.count());
    if (!SendMessageTimeoutW(ime, WM_IME_CONTROL, 5, 0, SMTO_ABORTIFHUNG, ANSWER_WITHIN_MS, &open))
        return false;
    return open != 0;
}

// Whether the user holds a key that would make the code's keys shortcuts
// (or change their case).
bool modifier_held() {
    for (const int vk : {VK_SHIFT, VK_CONTROL, VK_MENU, VK_LWIN, VK_RWIN})
        if (GetAsyncKeyState(vk) & 0x8000) return true;
    return false;
}

class SendInputSink final : public InputSink {
  public:
    std::optional<Refusal> check(std::span<const Keystroke> code) override {
        path_ = unicode_path(inject_records);
        way_ = WindowsPath::unicode;
        if (!on_the_users_desktop()) return Refusal{off_desktop_cause()};
        const HWND window = GetForegroundWindow();
        if (!window) return Refusal{Refusal::Why::no_window};
        DWORD pid = 0;
        const DWORD thread = GetWindowThreadProcessId(window, &pid);
        if (pid == GetCurrentProcessId()) return Refusal{Refusal::Why::own_window};
        if (in_menu_or_move(thread)) return Refusal{Refusal::Why::keyboard_grabbed};
        // SendInput cannot reach a window of a higher integrity level (UIPI)
        // and does not say so: found out before typing instead.
        const auto began = std::chrono::steady_clock::now();
        DWORD theirs = 0;
        std::string exe;
        if (HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
            theirs = integrity_of(process);
            exe = exe_name_of(process);
            CloseHandle(process);
        }
        if (theirs > own_integrity_) return Refusal{Refusal::Why::elevated_window};
        auto refusal = choose_path(code, window, thread, exe);
        read_us_ = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now() - began)
                       .count();
        return refusal;
    }

    std::string way() const override {
        std::string out = path_ ? path_->way() : "SendInput";
        // What asking for the window's program (and its layout's keys) cost.
        out +=
            way_ == WindowsPath::unicode ? ", program read in " : ", program and layout read in ";
        return out + std::to_string(read_us_) + " us";
    }

    void begin_code() override {
        if (path_) path_->begin_code();
    }

    Sent send(std::span<const Keystroke> keystrokes) override {
        if (!path_) path_ = unicode_path(inject_records);
        // A code is one SendInput call: there is nothing between its keys to stop at.
        return path_->type(keystrokes, {});
    }

  private:
    // The path the window's program needs; the layout is the one of the
    // window's own thread, read for each code (the user switches it).
    std::optional<Refusal> choose_path(std::span<const Keystroke> code, HWND window, DWORD thread,
                                       const std::string& exe) {
        WindowsFocus focus{keys::windows_program(exe, class_of(window))};
        if (focus.program == keys::WindowsProgram::ordinary) return std::nullopt;
        focus.ime_open = focus.program == keys::WindowsProgram::console && ime_open(window);
        focus.modifier_held = modifier_held();
        way_ = windows_path(focus);
        if (auto refusal = windows_refusal(code, focus, way_)) return refusal;
        if (way_ == WindowsPath::unicode) return std::nullopt;
        const bool caps_lock = (GetKeyState(VK_CAPITAL) & 1) != 0;
        path_ = layout_keys_path(
            std::make_unique<Win32Layout>(GetKeyboardLayout(thread), caps_lock), caps_lock,
            way_ == WindowsPath::keys_only ? realkeys::Lacking::refuse : realkeys::Lacking::unicode,
            inject_records, windows_path_name(way_));
        return path_->lacks(code);
    }

    DWORD own_integrity_ = integrity_of(GetCurrentProcess());
    std::unique_ptr<TypingPath> path_;
    WindowsPath way_ = WindowsPath::unicode;
    long long read_us_ = 0;
};

static_assert(sizeof(INPUT) == 40, "the system expects 40-byte INPUT records on 64-bit Windows");

}  // namespace

SinkOpener system_sink_opener() {
    // Holds no handle: opening always works. A code is one SendInput call, so
    // there is nothing between its keys to stop at.
    return [](std::stop_token) -> Result<std::unique_ptr<InputSink>, std::string> {
        return std::unique_ptr<InputSink>(std::make_unique<SendInputSink>());
    };
}

// Windows needs no session: SendInput reaches every window at our level.
SessionStarter system_session_starter() {
    return [](std::stop_token, const AskingDesktop&) -> Result<KeyboardSession, KeyboardError> {
        return KeyboardSession{};
    };
}
