#include "server/connection.h"

#include "base/texts.h"
#include "keyboard/keyboard_output.h"
#include "server/line_reader.h"

void write_status(const SharedText& status, const std::stop_token& stop, std::string text) {
    (void)status.write_if([&] { return !stop.stop_requested(); }, std::move(text));
}

// The status for a keyboard failure, in the user's language; the system's own
// words, where there are any, follow in brackets for whoever supports them.
std::string keyboard_failure_text(const KeyboardError& e) {
    switch (e.kind) {
        case KeyboardErrorKind::invalid_text:
            return std::string(STATUS_KEYBOARD_FAILED_PREFIX) + KEYBOARD_INVALID_TEXT;
        case KeyboardErrorKind::unavailable:
            return std::string(STATUS_KEYBOARD_FAILED_PREFIX) + KEYBOARD_UNAVAILABLE + " (" +
                   e.message + ")";
        case KeyboardErrorKind::not_allowed:
            return std::string(STATUS_KEYBOARD_FAILED_PREFIX) + KEYBOARD_NOT_ALLOWED + " (" +
                   e.message + ")";
        default:
            return std::string(STATUS_KEYBOARD_FAILED_PREFIX) + KEYBOARD_NOT_ALL_SENT + " (" +
                   e.message + ")";
    }
}

namespace {

std::string not_typed_text(const KeyboardError& e, const std::string& code) {
    if (e.kind == KeyboardErrorKind::untypable)
        return std::string(STATUS_NOT_TYPED_PREFIX) + NOT_TYPED_CHARACTER_BEFORE + e.message +
               NOT_TYPED_CHARACTER_AFTER + ": " + code;
    const KeyboardErrorKind why = e.kind;
    const char* reason = why == KeyboardErrorKind::own_window        ? NOT_TYPED_OWN_WINDOW
                         : why == KeyboardErrorKind::elevated_window ? NOT_TYPED_ELEVATED
                         : why == KeyboardErrorKind::no_way_in       ? NOT_TYPED_NO_WAY_IN
                                                                     : NOT_TYPED_NO_WINDOW;
    return std::string(STATUS_NOT_TYPED_PREFIX) + reason + ": " + code;
}

}  // namespace

Served handle_connection(net::Socket stream, const SharedText& status, std::stop_token stop,
                         const SinkOpener& open_sink) {
    std::stop_callback wake(stop, [&stream] { net::interrupt(stream); });
    LineReader reader(stream);

    // A long code stops between key batches when Stop is pressed.
    auto keyboard = KeyboardOutput::open(open_sink, [stop] { return stop.stop_requested(); });
    if (!keyboard) {
        write_status(status, stop, keyboard_failure_text(keyboard.error()));
        return Served::keyboard_unavailable;
    }

    for (;;) {
        ReadResult r = reader.next();
        if (r.kind == ReadResult::Kind::end_of_stream) break;
        if (stop.stop_requested()) break;             // what was read now is not typed
        if (r.kind != ReadResult::Kind::line) break;  // invalid, too long, reset: end quietly
        if (r.text.empty()) continue;
        // Typed into the receiver itself or into no window, a code would be
        // lost while the status said it was accepted: it is not typed at all,
        // Enter included, and the status says why.
        if (const auto ready = keyboard.value().check_focus(); !ready) {
            write_status(status, stop, not_typed_text(ready.error(), r.text));
            continue;
        }
        // Typed in full or not at all: a desktop that types only what the
        // layout has would drop characters and leave a wrong code.
        if (const auto typable = keyboard.value().check_text(r.text); !typable) {
            write_status(status, stop, not_typed_text(typable.error(), r.text));
            continue;
        }
        write_status(status, stop, STATUS_ACCEPTED_PREFIX + r.text);
        // Enter goes out even when the text did not, as a person's Enter would.
        const auto typed = keyboard.value().type_text(r.text);
        const auto entered = keyboard.value().click_key(VK_RETURN_KEY);
        // A code that did not arrive must not stand as accepted (a window that
        // refuses injected keys, a display gone). After a Stop the cut-off code
        // is expected, and the Stop's own text stays.
        if ((!typed || !entered) && !stop.stop_requested()) {
            write_status(status, stop,
                         keyboard_failure_text(!typed ? typed.error() : entered.error()));
        }
    }
    return Served::to_the_end;
}
