/*
 * Turns keystrokes into press and release records, and turns a count of inserted records back into
 * whole keystrokes. The second step recomputes each keystroke's record count instead of storing
 * it, so records_of() must agree with what encode_records() pushes.
 */
#include "keyboard/send_input_records.h"

namespace {

std::size_t records_of(const Keystroke& k) {
    return k.kind == Keystroke::Kind::character && k.code >= 0x10000 ? 4 : 2;
}

void push_unit(std::vector<KeyRecord>& out, std::uint16_t unit) {
    out.push_back({0, unit, KEYEVENTF_UNICODE_FLAG, 0, EVENT_MARKER});
    out.push_back({0, unit, KEYEVENTF_UNICODE_FLAG | KEYEVENTF_KEYUP_FLAG, 0, EVENT_MARKER});
}

}  // namespace

std::uint16_t virtual_key(NamedKey k) {
    switch (k) {
        case NamedKey::tab:
            return VK_TAB_KEY;
        case NamedKey::enter:
            break;
    }
    return VK_RETURN_KEY;
}

std::vector<KeyRecord> encode_records(std::span<const Keystroke> keystrokes) {
    std::vector<KeyRecord> out;
    out.reserve(keystrokes.size() * 2);
    for (const Keystroke& k : keystrokes) {
        if (k.kind == Keystroke::Kind::key) {
            const std::uint16_t vk = virtual_key(k.named());
            out.push_back({vk, 0, 0, 0, EVENT_MARKER});
            out.push_back({vk, 0, KEYEVENTF_KEYUP_FLAG, 0, EVENT_MARKER});
        } else if (k.code < 0x10000) {
            push_unit(out, static_cast<std::uint16_t>(k.code));
        } else {
            const std::uint32_t v = k.code - 0x10000;
            // U+1F600 leaves v = 0xF600: the upper bits 0x3D give 0xD83D, the lower ten 0x200 give
            // 0xDE00.
            push_unit(out, static_cast<std::uint16_t>(0xD800 + (v >> 10)));
            push_unit(out, static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
        }
    }
    return out;
}

std::size_t keystrokes_covered(std::span<const Keystroke> keystrokes, std::size_t inserted) {
    std::size_t done = 0;
    for (const Keystroke& k : keystrokes) {
        const std::size_t n = records_of(k);
        // A keystroke inserted only in part ends the count: for "a" and an emoji with 5 inserted,
        // "a" takes 2, the 3 left are short of 4, and the result is 1.
        if (inserted < n) break;
        inserted -= n;
        ++done;
    }
    return done;
}
