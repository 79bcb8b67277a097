/*
 * Encodes keystrokes as key records and turns a count of inserted records back into keystrokes
 * typed in full. The two directions must agree: records_of has to give exactly the number of
 * records encode_records pushes for a keystroke, or a batch cut short would be miscounted.
 */
#include "keyboard/records/send_input_records.h"

#include <algorithm>

#include "base/utf8.h"

namespace {

// Two records per UTF-16 unit or named key: "A" and Tab take 2, U+1F600 takes 4 because it needs a
// surrogate pair.
std::size_t records_of(const Keystroke& k) {
    return k.kind == Keystroke::Kind::character && k.code >= 0x10000 ? 4 : 2;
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

std::uint16_t scan_code(NamedKey k) {
    switch (k) {
        case NamedKey::tab:
            return SCAN_TAB;
        case NamedKey::enter:
            break;
    }
    return SCAN_RETURN;
}

void push_unicode_unit(std::vector<KeyRecord>& out, std::uint16_t unit) {
    // For a Unicode event SendInput wants a virtual key of 0 and reads the unit from the scan
    // field.
    out.push_back({0, unit, KEYEVENTF_UNICODE_FLAG, 0, EVENT_MARKER});
    out.push_back({0, unit, KEYEVENTF_UNICODE_FLAG | KEYEVENTF_KEYUP_FLAG, 0, EVENT_MARKER});
}

void push_named_key(std::vector<KeyRecord>& out, NamedKey k) {
    const std::uint16_t vk = virtual_key(k), scan = scan_code(k);
    out.push_back({vk, scan, 0, 0, EVENT_MARKER});
    out.push_back({vk, scan, KEYEVENTF_KEYUP_FLAG, 0, EVENT_MARKER});
}

std::vector<KeyRecord> encode_records(std::span<const Keystroke> keystrokes) {
    std::vector<KeyRecord> out;
    // Exact unless there are surrogate pairs, for which the vector grows.
    out.reserve(keystrokes.size() * 2);
    for (const Keystroke& k : keystrokes) {
        if (k.kind == Keystroke::Kind::key) {
            push_named_key(out, k.named());
            continue;
        }
        const utf8::Utf16Units u = utf8::utf16_units(k.code);
        for (std::size_t i = 0; i < u.count; ++i) push_unicode_unit(out, u.unit[i]);
    }
    return out;
}

std::size_t keystrokes_covered(std::span<const Keystroke> keystrokes, std::size_t inserted) {
    std::size_t done = 0;
    for (const Keystroke& k : keystrokes) {
        const std::size_t n = records_of(k);
        // A keystroke inserted in part doesn't count: for "A" and U+1F600 with 5 records inserted,
        // 3 are left after "A", fewer than 4, so the result is 1.
        if (inserted < n) break;
        inserted -= n;
        ++done;
    }
    return done;
}

std::size_t keystrokes_covered(std::span<const std::size_t> ends, std::size_t inserted) {
    // Counts the ends not above `inserted`, which needs them in ascending order. With ends 2, 6, 8
    // and 6 inserted the result is 2; lower_bound would miss the keystroke that ends exactly at 6.
    return static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), inserted) -
                                    ends.begin());
}
