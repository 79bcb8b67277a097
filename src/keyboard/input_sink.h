// The input seam: keyboard records shaped like the system's KEYBDINPUT, handed
// over in batches. One implementation per platform (SendInput, XTest), and a
// recording one for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "result.h"

inline constexpr std::uint32_t KEYEVENTF_KEYUP_FLAG = 0x0002;
inline constexpr std::uint32_t KEYEVENTF_UNICODE_FLAG = 0x0004;
inline constexpr std::uint16_t VK_TAB_KEY = 0x09;
inline constexpr std::uint16_t VK_RETURN_KEY = 0x0D;

struct KeyRecord {
    std::uint16_t vk = 0;     // wVk
    std::uint16_t scan = 0;   // wScan: the UTF-16 unit for text events
    std::uint32_t flags = 0;  // dwFlags
    std::uint32_t time = 0;
    std::uintptr_t extra_info = 0;  // dwExtraInfo
    bool operator==(const KeyRecord&) const = default;
};

class InputSink {
  public:
    virtual ~InputSink() = default;
    // Inserts the records in order; returns how many were inserted.
    virtual std::size_t send(std::span<const KeyRecord> records) = 0;
};

// Opens a sink, or says in a short English text why it cannot.
using SinkOpener = std::function<Result<std::unique_ptr<InputSink>, std::string>()>;

// The sink of this platform (SendInput on Windows, XTest on X11).
SinkOpener system_sink_opener();

// Called once as the program ends: sinks still open give back anything of the
// user's they changed (the X11 keyboard map) and insert nothing more.
void release_input_sinks();
