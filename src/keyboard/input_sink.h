// The input seam: keystrokes (a character, or a named key by its virtual-key
// code), each one press and one release, handed over in batches. One
// implementation per platform (SendInput, XTest) turns them into its own events.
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

inline constexpr std::uint16_t VK_TAB_KEY = 0x09;
inline constexpr std::uint16_t VK_RETURN_KEY = 0x0D;

struct Keystroke {
    enum class Kind : std::uint8_t {
        character,  // `code` is a Unicode scalar value, typed as text
        key,        // `code` is a virtual-key code (Enter, Tab)
    };
    Kind kind = Kind::character;
    std::uint32_t code = 0;
    bool operator==(const Keystroke&) const = default;

    static Keystroke character(char32_t c) { return {Kind::character, c}; }
    static Keystroke key(std::uint16_t vk) { return {Kind::key, vk}; }
};

// What a sink can find out about the window its keys would reach.
struct FocusFacts {
    bool window = false;            // some window has the keyboard focus
    bool this_program = false;      // it is one of the receiver's own windows
    bool higher_integrity = false;  // Windows: it runs at a higher integrity level than
                                    // the receiver, so the system drops injected keys
    bool no_way_in = false;         // the desktop lets no program type into it (a
                                    // Wayland compositor with no way we know of)
    bool permission_ended = false;  // the desktop took back the typing it allowed at
                                    // Start (a RemoteDesktop session it closed)
};

// How a batch went: the keystrokes typed in full and, when that is fewer than
// the batch held, why the rest were not, in the system's own words ("stopped"
// after a Stop).
struct Sent {
    std::size_t typed = 0;
    std::string cause;
};

class InputSink {
  public:
    virtual ~InputSink() = default;
    // Asked before each code; cheap enough for that.
    virtual FocusFacts focus() = 0;
    // The first character of the keystrokes that cannot be typed into the
    // focused window at all (desktops that type only what the active layout
    // has), or nothing. Asked after focus(), before a code is typed.
    virtual std::optional<char32_t> cannot_type(std::span<const Keystroke>) { return std::nullopt; }
    // Types the keystrokes in order. A sink that is told to stop returns
    // early, with fewer.
    virtual Sent send(std::span<const Keystroke> keystrokes) = 0;
    // How the keys of the last send went (the way, the acknowledgements that
    // answered and the time spent waiting for them), for the log.
    virtual std::string way() const { return {}; }
};

inline constexpr const char* STOPPED_CAUSE = "stopped";

// Opens a sink, or says in a short English text why it cannot. Its typing
// ends early once `stop` is requested (a Stop), whatever it is waiting for.
using SinkOpener =
    std::function<Result<std::unique_ptr<InputSink>, std::string>(std::stop_token stop)>;

// The sink of this platform (SendInput on Windows, XTest on X11).
SinkOpener system_sink_opener();
