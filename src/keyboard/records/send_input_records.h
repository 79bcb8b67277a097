// The exact SendInput records of a batch of keystrokes. Pure, so the record
// tables are tested on every platform; the Windows sink copies them into INPUTs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "keyboard/input_sink.h"

inline constexpr std::uint16_t VK_TAB_KEY = 0x09;
inline constexpr std::uint16_t VK_RETURN_KEY = 0x0D;
// Set 1 scan codes of the keys' places, the same on every layout: a program
// that reads scan codes (a virtual machine's console) gets the Tab and Enter too.
inline constexpr std::uint16_t SCAN_TAB = 0x0F;
inline constexpr std::uint16_t SCAN_RETURN = 0x1C;
inline constexpr std::uint32_t KEYEVENTF_EXTENDEDKEY_FLAG = 0x0001;
inline constexpr std::uint32_t KEYEVENTF_KEYUP_FLAG = 0x0002;
inline constexpr std::uint32_t KEYEVENTF_UNICODE_FLAG = 0x0004;
// dwExtraInfo of every event: lets a hook tell the receiver's keys from a person's.
inline constexpr std::uintptr_t EVENT_MARKER = 100;

// Why SendInput inserted fewer events than it was given: the system does not
// say, and a window of a higher integrity level (UIPI) is the usual cause.
inline constexpr const char* NOT_ALL_SENT_MESSAGE =
    "not all input events were sent. they may have been blocked by UIPI";

struct KeyRecord {
    std::uint16_t vk = 0;     // wVk
    std::uint16_t scan = 0;   // wScan: the UTF-16 unit for text events
    std::uint32_t flags = 0;  // dwFlags
    std::uint32_t time = 0;
    std::uintptr_t extra_info = 0;  // dwExtraInfo
    bool operator==(const KeyRecord&) const = default;
};

// The virtual key a named key is pressed as, and its scan code.
std::uint16_t virtual_key(NamedKey k);
std::uint16_t scan_code(NamedKey k);

// Down and up of one UTF-16 unit as a Unicode key event (VK_PACKET).
void push_unicode_unit(std::vector<KeyRecord>& out, std::uint16_t unit);
// Down and up of a named key by its virtual key and scan code.
void push_named_key(std::vector<KeyRecord>& out, NamedKey k);

// Text: down and up per UTF-16 unit (a surrogate pair gives down H, up H, down
// L, up L). A key: down and up by its virtual-key code and scan code.
std::vector<KeyRecord> encode_records(std::span<const Keystroke> keystrokes);

// How many keystrokes of `keystrokes` the first `inserted` records typed in full.
std::size_t keystrokes_covered(std::span<const Keystroke> keystrokes, std::size_t inserted);
// The same where `ends[i]` is the number of records up to the end of keystroke i
// (real keys take a varying number of records per character).
std::size_t keystrokes_covered(std::span<const std::size_t> ends, std::size_t inserted);
