// The XTest sink: types into the X server of DISPLAY (XWayland included).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "base/result.h"
#include "keyboard/input_sink.h"
#include "keyboard/x_focus.h"

// The XTest sink. It types where the X server's focus is, and tells where
// that is; whether a code may go there at all the router decides.
class XTestSink {
  public:
    virtual ~XTestSink() = default;
    virtual XFocus focus() = 0;
    // Why the window focus() last found cannot take `code` in full: a
    // program that passes keys on gets only what the active layout has.
    virtual std::optional<Refusal> cannot_type(std::span<const Keystroke> code) = 0;
    // How many keymap changes the server has told of so far; and a wait,
    // ended by a Stop, until it tells of one more than `seen` or `within`
    // passes (true when it did). Another program's change of the keymap
    // (the compositor handing XWayland the seat's) is waited for this way.
    virtual std::uint64_t keymap_notices() = 0;
    virtual bool await_keymap_notice(std::uint64_t seen, std::chrono::milliseconds within) = 0;
    // As InputSink's (input_sink.h).
    virtual Sent send(std::span<const Keystroke> keystrokes) = 0;
    virtual std::string way() const = 0;
    virtual void begin_code() = 0;
};

using XTestOpener =
    std::function<Result<std::unique_ptr<XTestSink>, std::string>(std::stop_token stop)>;
// Opens XTest sinks; the first call sets up what every sink shares.
XTestOpener x11_sink_opener();
