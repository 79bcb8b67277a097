// Types a code into the focused window through the platform's sink (input_sink.h):
// the text as keystrokes, Tab and Enter as keys, a code typed in full or not at all.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "keyboard/input_sink.h"

enum class KeyboardErrorKind {
    invalid_text,  // a U+0000 in the text
    invalid_utf8,  // bytes in the text that are not UTF-8
    not_all_sent,  // the sink typed fewer keystrokes than it was given (`message`: why)
    unavailable,   // the keyboard output could not be opened (no X display, ...)
    not_allowed,   // the desktop did not allow typing (consent refused)
    refused,       // nothing is typed, and `refusal` says why (the focus, the layout, a lock)
};

// The kind's name, for the log.
const char* kind_name(KeyboardErrorKind kind);
// Why a code was refused, for the log.
const char* refusal_name(Refusal::Why why);

struct KeyboardError {
    KeyboardErrorKind kind = KeyboardErrorKind::not_all_sent;
    std::string message;
    Refusal refusal{};  // for `refused`
    bool operator==(const KeyboardError&) const = default;

    static KeyboardError refused(Refusal r) {
        return {KeyboardErrorKind::refused, {}, std::move(r)};
    }
};

inline constexpr const char* NULL_BYTE_MESSAGE = "the text contained a null byte";
inline constexpr const char* INVALID_UTF8_MESSAGE = "the text is not valid UTF-8";

// What typing needs for as long as the server runs (on GNOME and KDE, a
// RemoteDesktop session the user agrees to); released at Stop.
using KeyboardSession = std::shared_ptr<void>;
// Called just before the desktop is asked (it may show a consent dialog), so
// that the user learns why nothing happens yet.
using AskingDesktop = std::function<void()>;
// Begins the session at Start, on the listener thread; a Stop ends its wait.
using SessionStarter =
    std::function<Result<KeyboardSession, KeyboardError>(std::stop_token, const AskingDesktop&)>;
// This platform's: a RemoteDesktop session on a Wayland desktop that offers no
// virtual keyboard, nothing anywhere else.
SessionStarter system_session_starter();

class KeyboardOutput {
  public:
    // A `stop` ends a long code between its steps on sinks that type in steps.
    static Result<KeyboardOutput, KeyboardError> open(const SinkOpener& opener,
                                                      std::stop_token stop = {});

    // Whether the code may be typed now: only into another program's window, so
    // that a code never vanishes into the receiver itself or into a window that
    // drops injected keys, and only if every character of it can be typed
    // there (a code is typed in full or not at all). Asked before each code.
    Result<void, KeyboardError> check(std::string_view utf8_text);
    Result<void, KeyboardError> type_text(std::string_view utf8_text);
    // Of the last type_text: the keystrokes (characters, Tab and Enter keys)
    // that went out in full, and how many the text held, to tell how much of
    // a failed code the window got.
    std::size_t typed() const { return typed_; }
    std::size_t total() const { return total_; }
    Result<void, KeyboardError> click_key(NamedKey key);
    // Whether `key` may be clicked now, asked as check() asks for a code: the
    // screen may have locked, or a menu opened, while the code was typed.
    Result<void, KeyboardError> check_key(NamedKey key);
    // How the keys of the last call went, for the log.
    std::string way() const { return sink_ ? sink_->way() : std::string(); }

  private:
    explicit KeyboardOutput(std::unique_ptr<InputSink> sink) : sink_(std::move(sink)) {}
    // Sends a batch; `typed`, when given, counts the keystrokes that went in full.
    Result<void, KeyboardError> send(std::span<const Keystroke> keystrokes,
                                     std::size_t* typed = nullptr);

    std::unique_ptr<InputSink> sink_;
    std::vector<Keystroke> pending_;
    std::size_t typed_ = 0, total_ = 0;
};
