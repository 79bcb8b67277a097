#include "keyboard/records/windows_route.h"

WindowsPath windows_path(const WindowsFocus& f) {
    switch (f.program) {
        case keys::WindowsProgram::passes_keys_on:
            // The program's capture takes the keys before any input method.
            return WindowsPath::keys_only;
        case keys::WindowsProgram::console:
            // An open input method would compose the keys into something
            // else; Unicode events pass it by.
            return f.ime_open ? WindowsPath::unicode : WindowsPath::keys_then_unicode;
        case keys::WindowsProgram::ordinary:
            break;
    }
    return WindowsPath::unicode;
}

std::optional<Refusal> windows_refusal(std::span<const Keystroke> code, const WindowsFocus& f,
                                       WindowsPath path) {
    if (f.program == keys::WindowsProgram::console) {
        // The console's line editing splits a surrogate pair into two other
        // characters (microsoft/terminal#12977): never typed mangled.
        for (const Keystroke& k : code)
            if (k.kind == Keystroke::Kind::character && k.code > 0xFFFF)
                return Refusal{Refusal::Why::console_untypable, k.code};
    }
    if (path == WindowsPath::unicode) return std::nullopt;
    // Held by the user, Ctrl or Alt would make the keys shortcuts, Shift
    // would change their case; a Unicode event is no key and needs no check.
    if (f.modifier_held) return Refusal{Refusal::Why::modifier_held};
    return std::nullopt;
}

const char* windows_path_name(WindowsPath path) {
    switch (path) {
        case WindowsPath::keys_then_unicode:
            return "SendInput, the layout's keys (a console)";
        case WindowsPath::keys_only:
            return "SendInput, the layout's keys only (passes keys on)";
        case WindowsPath::unicode:
            break;
    }
    return "SendInput";
}
