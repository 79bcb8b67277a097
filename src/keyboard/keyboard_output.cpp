#include "keyboard/keyboard_output.h"

#include "utf8.h"

Result<KeyboardOutput, KeyboardError> KeyboardOutput::open(const SinkOpener& opener) {
    auto sink = opener();
    if (!sink) return fail(KeyboardError{KeyboardErrorKind::unavailable, sink.error()});
    return KeyboardOutput(std::move(sink).value());
}

Result<void, KeyboardError> KeyboardOutput::send(std::span<const KeyRecord> records) {
    if (records.size() > MAX_RECORDS_PER_CALL)
        return fail(KeyboardError{KeyboardErrorKind::invalid_text, TOO_MANY_RECORDS_MESSAGE});
    if (sink_->send(records) != records.size())
        return fail(KeyboardError{KeyboardErrorKind::not_all_sent, NOT_ALL_SENT_MESSAGE});
    return {};
}

void KeyboardOutput::push_text_unit(std::uint16_t unit) {
    pending_.push_back({0, unit, KEYEVENTF_UNICODE_FLAG, 0, event_marker_});
    pending_.push_back({0, unit, KEYEVENTF_UNICODE_FLAG | KEYEVENTF_KEYUP_FLAG, 0, event_marker_});
}

Result<void, KeyboardError> KeyboardOutput::click_key(std::uint16_t virtual_key) {
    const KeyRecord click[2] = {{virtual_key, 0, 0, 0, event_marker_},
                                {virtual_key, 0, KEYEVENTF_KEYUP_FLAG, 0, event_marker_}};
    return send(click);
}

Result<void, KeyboardError> KeyboardOutput::type_text(std::string_view text) {
    pending_.clear();
    // Sends what was gathered since the last tab or line feed.
    auto flush = [&]() -> Result<void, KeyboardError> {
        if (pending_.empty()) return {};
        auto r = send(pending_);
        pending_.clear();
        return r;
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = utf8::next(text, pos);
        if (c == 0 || c == utf8::INVALID) {
            // Nothing gathered since the last key click goes out.
            pending_.clear();
            return fail(KeyboardError{KeyboardErrorKind::invalid_text,
                                      c == 0 ? NULL_BYTE_MESSAGE : "the text is not valid UTF-8"});
        }
        if (c == U'\t' || c == U'\n') {
            if (auto r = flush(); !r) return r;
            if (auto r = click_key(c == U'\t' ? VK_TAB_KEY : VK_RETURN_KEY); !r) return r;
            continue;
        }
        if (c < 0x10000) {
            push_text_unit(static_cast<std::uint16_t>(c));
        } else {
            const char32_t v = c - 0x10000;
            push_text_unit(static_cast<std::uint16_t>(0xD800 + (v >> 10)));
            push_text_unit(static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
        }
    }
    return flush();
}
