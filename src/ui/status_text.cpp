#include "ui/status_text.h"

#include "base/utf8.h"
#include "ui/texts.h"

namespace ui {

namespace {

// The system's own words, where there are any, follow in brackets for whoever
// supports the user.
std::string refusal_reason(const Refusal& r);

std::string keyboard_failure(const KeyboardError& e) {
    const std::string prefix = STATUS_KEYBOARD_FAILED_PREFIX;
    switch (e.kind) {
        case KeyboardErrorKind::refused:  // came while the code was typed (a lock)
            return prefix + refusal_reason(e.refusal);
        case KeyboardErrorKind::invalid_text:  // a null byte
            return prefix + KEYBOARD_INVALID_TEXT;
        case KeyboardErrorKind::invalid_utf8:
            return prefix + KEYBOARD_INVALID_UTF8;
        case KeyboardErrorKind::unavailable:
            return prefix + KEYBOARD_UNAVAILABLE + " (" + e.message + ")";
        case KeyboardErrorKind::not_allowed:
            return prefix + KEYBOARD_NOT_ALLOWED + " (" + e.message + ")";
        case KeyboardErrorKind::not_all_sent:
            break;
    }
    return prefix + KEYBOARD_NOT_ALL_SENT + " (" + e.message + ")";
}

std::string refusal_reason(const Refusal& r) {
    switch (r.why) {
        case Refusal::Why::untypable: {
            std::string out = NOT_TYPED_CHARACTER_BEFORE;
            utf8::append(out, r.character);
            out += NOT_TYPED_CHARACTER_AFTER;
            if (!r.layout.empty())
                out += NOT_TYPED_SWITCH_BEFORE + r.layout + NOT_TYPED_SWITCH_AFTER;
            return out;
        }
        case Refusal::Why::not_passed_on: {
            std::string out = NOT_TYPED_CHARACTER_BEFORE;
            utf8::append(out, r.character);
            out += NOT_TYPED_PASSED_ON;
            if (!r.layout.empty())
                out += NOT_TYPED_SWITCH_BEFORE + r.layout + NOT_TYPED_SWITCH_BOTH_AFTER;
            return out;
        }
        case Refusal::Why::console_untypable: {
            std::string out = NOT_TYPED_CHARACTER_BEFORE;
            utf8::append(out, r.character);
            return out + NOT_TYPED_CONSOLE_AFTER;
        }
        case Refusal::Why::modifier_held:
            return NOT_TYPED_MODIFIER_HELD;
        case Refusal::Why::own_window:
            return NOT_TYPED_OWN_WINDOW;
        case Refusal::Why::no_active_window:
            return NOT_TYPED_NO_ACTIVE_WINDOW;
        case Refusal::Why::elevated_window:
            return NOT_TYPED_ELEVATED;
        case Refusal::Why::no_way_in:
            return NOT_TYPED_NO_WAY_IN;
        case Refusal::Why::permission_ended:
            return NOT_TYPED_PERMISSION_ENDED;
        case Refusal::Why::screen_locked:
            return NOT_TYPED_SCREEN_LOCKED;
        case Refusal::Why::system_prompt:
            return NOT_TYPED_SYSTEM_PROMPT;
        case Refusal::Why::lock_unknown:
            return NOT_TYPED_LOCK_UNKNOWN;
        case Refusal::Why::keyboard_grabbed:
            return NOT_TYPED_KEYBOARD_GRABBED;
        case Refusal::Why::no_window:
            break;
    }
    return NOT_TYPED_NO_WINDOW;
}

std::string not_typed_reason(const KeyboardError& e) {
    switch (e.kind) {
        case KeyboardErrorKind::refused:
            return refusal_reason(e.refusal);
        case KeyboardErrorKind::invalid_text:
            return KEYBOARD_INVALID_TEXT;
        case KeyboardErrorKind::invalid_utf8:
            return KEYBOARD_INVALID_UTF8;
        case KeyboardErrorKind::not_all_sent:
        case KeyboardErrorKind::unavailable:
        case KeyboardErrorKind::not_allowed:
            break;
    }
    return NOT_TYPED_NO_WINDOW;
}

const char* firewall_reason(net::Inbound why) {
    switch (why) {
        case net::Inbound::blocks_all:
            return FIREWALL_BLOCKS_ALL;
        case net::Inbound::blocked_by_rule:
            return FIREWALL_BLOCKED_BY_RULE;
        case net::Inbound::public_network:
            return FIREWALL_PUBLIC_NETWORK;
        // The status has already said that no phone will get through, so the values without words
        // of their own, open and unknown included, read as a missing rule.
        case net::Inbound::no_rule:
        case net::Inbound::open:
        case net::Inbound::unknown:
            break;
    }
    return FIREWALL_NO_RULE;
}

}  // namespace

std::string status_text(const Status& s) {
    switch (s.kind) {
        case Status::Kind::stopped:
            return STATUS_STOPPED;
        case Status::Kind::waiting:
            return STATUS_WAITING;
        case Status::Kind::start_failed:
            return STATUS_START_FAILED_PREFIX + s.detail;
        case Status::Kind::phone_connected:
            return STATUS_PHONE_PREFIX + s.detail;
        case Status::Kind::accepted:
            return STATUS_ACCEPTED_PREFIX + s.detail;
        case Status::Kind::not_typed:
            // The reason comes first and the code last, so the user can still copy the code and
            // enter it by hand.
            return STATUS_NOT_TYPED_PREFIX + not_typed_reason(s.keyboard) + ": " + s.detail;
        case Status::Kind::keyboard_failed:
            // An empty detail means no code was cut off, as Status::keyboard_failed makes it.
            // Status::typing_failed fills in the code and the counts: after 3 of 8 characters the
            // line goes on with 3, 8 and then the whole code.
            if (s.detail.empty()) return keyboard_failure(s.keyboard);
            return keyboard_failure(s.keyboard) + TYPED_PART_BEFORE + std::to_string(s.typed) +
                   TYPED_PART_OF + std::to_string(s.total) + TYPED_PART_AFTER + s.detail;
        case Status::Kind::asking_desktop:
            return STATUS_ASKING_DESKTOP;
        case Status::Kind::firewall_closed:
            // The conversion matters: adding ' ' to a plain character pointer would move the
            // pointer 32 places instead of appending a blank.
            return std::string(STATUS_WAITING) + ' ' + firewall_reason(s.firewall);
    }
    // Reached only by a value outside the enum, which shows as an empty line.
    return {};
}

}  // namespace ui
