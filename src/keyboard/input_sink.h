// The input seam: keystrokes (a character, or a named key), each one press and
// one release, handed over in batches. One implementation per platform turns
// them into its own events: on Windows SendInput (Unicode key events, or the
// layout's own keys), on Linux XTest, the Wayland virtual keyboard or the
// RemoteDesktop portal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "base/result.h"

// The keys pressed as keys rather than typed as text; each sink maps them to
// its own (a virtual key, a keysym, an input event code).
enum class NamedKey : std::uint8_t { tab, enter };

struct Keystroke {
    enum class Kind : std::uint8_t {
        character,  // `code` is a Unicode scalar value, typed as text
        key,        // `code` is a NamedKey
    };
    Kind kind = Kind::character;
    std::uint32_t code = 0;
    bool operator==(const Keystroke&) const = default;

    static Keystroke character(char32_t c) { return {Kind::character, c}; }
    static Keystroke key(NamedKey k) { return {Kind::key, static_cast<std::uint32_t>(k)}; }
    NamedKey named() const { return static_cast<NamedKey>(code); }
};

// For tables keyed by keystroke.
struct KeystrokeHash {
    std::size_t operator()(const Keystroke& k) const {
        return (static_cast<std::size_t>(k.code) << 1) | (k.kind == Keystroke::Kind::key ? 1 : 0);
    }
};

// Why a code is not typed at all: its keys would not reach another program's
// window, or the desktop cannot type one of its characters.
struct Refusal {
    enum class Why : std::uint8_t {
        no_window,          // no window has the keyboard focus
        no_active_window,   // the compositor's window list shows no active window:
                            // an empty workspace, or a locker (swaylock) holds the seat
        own_window,         // one of the receiver's own windows has it
        elevated_window,    // Windows: a window of a higher integrity level, which
                            // drops injected keys
        no_way_in,          // the desktop lets no program type into it (a Wayland
                            // compositor with no way we know of)
        permission_ended,   // the desktop took back the typing it allowed at Start
                            // (a RemoteDesktop session it closed)
        untypable,          // a character the desktop cannot type (`character`)
        screen_locked,      // the desktop's lock screen is up
        system_prompt,      // Windows: the secure desktop (UAC, Ctrl+Alt+Del) has the input
        lock_unknown,       // the desktop's screen-lock service did not answer in time
        keyboard_grabbed,   // another program holds the keyboard: a screen locker or
                            // an open menu would take the keys (X11)
        not_passed_on,      // the focused program passes keys on to another computer
                            // (RDP, VNC, a virtual machine), and the active layout has
                            // no key for `character`
        modifier_held,      // Windows: the user holds Ctrl, Alt, Shift or Win, which would
                            // turn the code's keys into shortcuts
        console_untypable,  // Windows: a console window mangles `character` (one past
                            // U+FFFF: its two halves arrive as other characters)
    };
    Why why = Why::no_window;
    char32_t character = 0;  // for `untypable`, `not_passed_on` and `console_untypable`
    // For `untypable` and `not_passed_on`: the name of a layout of the user's that has `character`,
    // to switch to; empty when none does.
    std::string layout = {};
    bool operator==(const Refusal&) const = default;
};

// How a batch went: the keystrokes typed in full and, when that is fewer than
// the batch held, why the rest were not, in the system's own words ("stopped"
// after a Stop).
struct Sent {
    std::size_t typed = 0;
    std::string cause;
    // Set where the sink stopped because the focus could no longer take the
    // keys (a locker or a menu that came mid-code).
    std::optional<Refusal> refusal = std::nullopt;
};

class InputSink {
  public:
    virtual ~InputSink() = default;
    // May `code` be typed into the window that has the focus now, in full?
    // Nothing when it may, and the send() calls that follow type it the way
    // this call found; else why not. Asked before each code: cheap enough.
    virtual std::optional<Refusal> check(std::span<const Keystroke> code) = 0;
    // Types the keystrokes in order. A sink that is told to stop returns
    // early, with fewer.
    virtual Sent send(std::span<const Keystroke> keystrokes) = 0;
    // How the keys of the sends since begin_code() went (the way, the
    // acknowledgements that answered and the time spent waiting for them),
    // for the log.
    virtual std::string way() const { return {}; }
    // A new code begins: what way() reports starts again (a code with a Tab
    // is sent in several batches, all of which count).
    virtual void begin_code() {}
};

inline constexpr const char* STOPPED_CAUSE = "stopped";

// Opens a sink, or says in a short English text why it cannot. Its typing
// ends early once `stop` is requested (a Stop), whatever it is waiting for.
using SinkOpener =
    std::function<Result<std::unique_ptr<InputSink>, std::string>(std::stop_token stop)>;

// The sink of this platform (SendInput on Windows, XTest on X11).
SinkOpener system_sink_opener();
