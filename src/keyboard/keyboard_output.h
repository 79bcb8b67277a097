// Types text into the focused window as Unicode key events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "keyboard/input_sink.h"
#include "result.h"

enum class KeyboardErrorKind {
    invalid_text,  // a U+0000 in the text, or too many records for one call
    not_all_sent,  // the sink inserted fewer records than it was given
    unavailable,   // the keyboard output could not be opened (no X display, ...)
};

struct KeyboardError {
    KeyboardErrorKind kind;
    std::string message;
};

inline constexpr std::uintptr_t DEFAULT_EVENT_MARKER = 100;
inline constexpr const char* NULL_BYTE_MESSAGE = "the text contained a null byte";
inline constexpr const char* TOO_MANY_RECORDS_MESSAGE = "too many input records for one call";
inline constexpr const char* NOT_ALL_SENT_MESSAGE =
    "not all input events were sent. they may have been blocked by UIPI";

class KeyboardOutput {
  public:
    static Result<KeyboardOutput, KeyboardError> open(const SinkOpener& opener);

    Result<void, KeyboardError> type_text(std::string_view utf8_text);
    Result<void, KeyboardError> click_key(std::uint16_t virtual_key);

    std::uintptr_t event_marker() const { return event_marker_; }

    // The most records one sink call may take (the count argument is 32-bit).
    static constexpr std::size_t MAX_RECORDS_PER_CALL = 0xFFFFFFFFu;

  private:
    explicit KeyboardOutput(std::unique_ptr<InputSink> sink) : sink_(std::move(sink)) {}
    Result<void, KeyboardError> send(std::span<const KeyRecord> records);
    void push_text_unit(std::uint16_t unit);

    std::unique_ptr<InputSink> sink_;
    std::uintptr_t event_marker_ = DEFAULT_EVENT_MARKER;
    std::vector<KeyRecord> pending_;
};
