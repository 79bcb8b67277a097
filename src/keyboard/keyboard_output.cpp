/*
 * Turns a UTF-8 text into keystrokes, hands them to the platform's sink in batches and reports how
 * far it got. The caller opens the output, asks check() and then calls type_text(); check_key()
 * and click_key() do the same for a single key. type_text() does not ask check() itself, so the
 * order is the caller's to keep. Batches leave through send(), which turns a short count from the
 * sink into an error. The counts kept belong to the last type_text() and stay readable after it
 * fails.
 */
#include "keyboard/keyboard_output.h"

#include <algorithm>

#include "base/utf8.h"

// The stop token goes to the opener alone and is not kept here, so a later stop shows up as a
// short count from the sink.
Result<KeyboardOutput, KeyboardError> KeyboardOutput::open(const SinkOpener& opener,
                                                           std::stop_token stop) {
    auto sink = opener(stop);
    if (!sink) return fail(KeyboardError{KeyboardErrorKind::unavailable, sink.error()});
    return KeyboardOutput(std::move(sink).value());
}

const char* kind_name(KeyboardErrorKind kind) {
    switch (kind) {
        case KeyboardErrorKind::invalid_text:
        case KeyboardErrorKind::invalid_utf8:
            return "invalid text";
        case KeyboardErrorKind::not_all_sent:
            return "not all sent";
        case KeyboardErrorKind::unavailable:
            return "keyboard unavailable";
        case KeyboardErrorKind::not_allowed:
            return "the desktop did not allow typing";
        case KeyboardErrorKind::refused:
            // Leaves for the return after the switch, which also covers a value outside the
            // enumeration. With no default label, a compiler can warn when a new kind has no case.
            break;
    }
    return "refused";
}

const char* refusal_name(Refusal::Why why) {
    switch (why) {
        case Refusal::Why::no_window:
            return "no window has the focus";
        case Refusal::Why::no_active_window:
            return "the compositor shows no active window (a screen locker may hold the seat)";
        case Refusal::Why::own_window:
            return "the receiver's own window has the focus";
        case Refusal::Why::elevated_window:
            return "an administrator's window has the focus";
        case Refusal::Why::no_way_in:
            return "the desktop lets no program type";
        case Refusal::Why::untypable:
            return "a character the layout lacks";
        case Refusal::Why::permission_ended:
            return "the desktop ended its permission";
        case Refusal::Why::screen_locked:
            return "the screen is locked";
        case Refusal::Why::system_prompt:
            return "a system prompt has the input";
        case Refusal::Why::lock_unknown:
            return "the desktop did not say whether the screen is locked";
        case Refusal::Why::not_passed_on:
            return "a character the layout lacks, for a program that passes keys on";
        case Refusal::Why::modifier_held:
            return "the user holds a modifier key (Ctrl, Alt, Shift or Win)";
        case Refusal::Why::console_untypable:
            return "a character the console window cannot take";
        case Refusal::Why::keyboard_grabbed:
            break;
    }
    return "another program holds the keyboard";
}

// Gathers the text into one batch, so the sink judges it before the first key goes out: "a", tab,
// "b" is asked about as a character, the Tab key and a character.
Result<void, KeyboardError> KeyboardOutput::check(std::string_view text) {
    std::vector<Keystroke> keystrokes;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = utf8::next(text, pos);
        // A U+0000 (a binary code can hold one) cannot be typed: the code is
        // not typed at all, rather than its part before it and an Enter that
        // submits a form with a wrong code.
        if (c == 0) return fail(KeyboardError{KeyboardErrorKind::invalid_text, NULL_BYTE_MESSAGE});
        if (c == utf8::INVALID) break;  // type_text says what is wrong
        keystrokes.push_back(c == U'\t'   ? Keystroke::key(NamedKey::tab)
                             : c == U'\n' ? Keystroke::key(NamedKey::enter)
                                          : Keystroke::character(c));
    }
    if (auto refusal = sink_->check(keystrokes))
        return fail(KeyboardError::refused(std::move(*refusal)));
    return {};
}

Result<void, KeyboardError> KeyboardOutput::send(std::span<const Keystroke> keystrokes,
                                                 std::size_t* typed) {
    Sent sent = sink_->send(keystrokes);
    // Counted before the outcome is looked at, so a failed batch still adds what went out. The cap
    // keeps a sink's larger count from pushing the total past the batch.
    if (typed) *typed += std::min(sent.typed, keystrokes.size());
    if (sent.typed == keystrokes.size()) return {};
    // The focus could no longer take the keys (a lock or a menu that came).
    if (sent.refusal) return fail(KeyboardError::refused(std::move(*sent.refusal)));
    if (sent.cause.empty()) sent.cause = "the keys were not all typed";
    return fail(KeyboardError{KeyboardErrorKind::not_all_sent, std::move(sent.cause)});
}

Result<void, KeyboardError> KeyboardOutput::check_key(NamedKey key) {
    const Keystroke click[1] = {Keystroke::key(key)};
    if (auto refusal = sink_->check(click))
        return fail(KeyboardError::refused(std::move(*refusal)));
    return {};
}

// Passes no counter and begins no new code, so typed() still describes the last text, and way()
// counts this key with it.
Result<void, KeyboardError> KeyboardOutput::click_key(NamedKey key) {
    const Keystroke click[1] = {Keystroke::key(key)};
    return send(click);
}

Result<void, KeyboardError> KeyboardOutput::type_text(std::string_view text) {
    pending_.clear();
    typed_ = 0;
    total_ = 0;
    sink_->begin_code();
    // Counted before anything is sent, so that total() covers the whole text even when typing ends
    // early.
    for (std::size_t at = 0; at < text.size();) {
        (void)utf8::next(text, at);
        ++total_;
    }
    // Sends `keystrokes`, counting what went out of them in full.
    auto go = [&](std::span<const Keystroke> keystrokes) { return send(keystrokes, &typed_); };
    // Sends what was gathered since the last tab or line feed.
    auto flush = [&]() -> Result<void, KeyboardError> {
        if (pending_.empty()) return {};
        auto r = go(pending_);
        // Emptied after a failure too, so characters that may already be out are not sent twice.
        pending_.clear();
        return r;
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = utf8::next(text, pos);
        if (c == 0 || c == utf8::INVALID) {
            // Nothing gathered since the last key click goes out.
            pending_.clear();
            if (c == 0)
                return fail(KeyboardError{KeyboardErrorKind::invalid_text, NULL_BYTE_MESSAGE});
            return fail(KeyboardError{KeyboardErrorKind::invalid_utf8, INVALID_UTF8_MESSAGE});
        }
        if (c == U'\t' || c == U'\n') {
            // Text goes out before the key that follows it. "ab", tab, "c" makes three batches,
            // and typed_ goes 2, 3, 4; if the Tab fails, it stays at 2 and "c" is not sent.
            if (auto r = flush(); !r) return r;
            const Keystroke click[1] = {
                Keystroke::key(c == U'\t' ? NamedKey::tab : NamedKey::enter)};
            if (auto r = go(click); !r) return r;
            continue;
        }
        pending_.push_back(Keystroke::character(c));
    }
    // Sends what follows the last tab or line feed; an empty text succeeds without a send.
    return flush();
}
