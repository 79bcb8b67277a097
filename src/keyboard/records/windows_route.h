// Which way a code goes into a Windows window, or why it does not, from what
// the window's program is (key_passers.h) and the state of the keyboard.
// Pure, so that a table test reaches every case on every platform; the
// Windows sink reads the facts and types the way this decides.
#pragma once

#include <optional>
#include <span>

#include "keyboard/input_sink.h"
#include "keyboard/key_passers.h"

enum class WindowsPath : std::uint8_t {
    unicode,            // Unicode key events: no layout matters (the default)
    keys_then_unicode,  // the layout's keys, Unicode events for what it lacks (consoles)
    keys_only,          // the layout's keys only (programs that pass keys on)
};

struct WindowsFocus {
    keys::WindowsProgram program = keys::WindowsProgram::ordinary;
    // An input method editor (Chinese, Japanese, Korean) is open in the
    // window: it would take the layout's keys into its composition.
    bool ime_open = false;
    // The user holds Ctrl, Alt, Shift or Win.
    bool modifier_held = false;
};

WindowsPath windows_path(const WindowsFocus& focus);

// Why `code` is not typed on `path` into that window, whatever the layout
// has (the path itself tells what its layout lacks), or nothing.
std::optional<Refusal> windows_refusal(std::span<const Keystroke> code, const WindowsFocus& focus,
                                       WindowsPath path);

// The name of the way, for the log.
const char* windows_path_name(WindowsPath path);
