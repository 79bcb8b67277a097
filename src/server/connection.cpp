#include "server/connection.h"

#include <chrono>
#include <cstdio>

#include "base/log.h"
#include "base/os_error.h"
#include "base/utf8.h"
#include "keyboard/keyboard_output.h"
#include "server/line_reader.h"

namespace {

// A code's characters never go into the log, a refused one's included: it is
// named by its number ("U+0416").
std::string why(const KeyboardError& e) {
    if (e.kind != KeyboardErrorKind::refused) {
        std::string out = kind_name(e.kind);
        if (!e.message.empty()) out += ": " + e.message;
        return out;
    }
    std::string out = refusal_name(e.refusal.why);
    if (e.refusal.why == Refusal::Why::untypable || e.refusal.why == Refusal::Why::not_passed_on ||
        e.refusal.why == Refusal::Why::console_untypable) {
        char number[16];
        std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(e.refusal.character));
        out += std::string(": ") + number;
        if (!e.refusal.layout.empty()) out += " (on the layout \"" + e.refusal.layout + "\")";
    }
    return out;
}

// Many text boxes drop control characters (a GS1 code's group separators):
// the log counts them, to tell a dropped one from one never sent.
std::string controls(std::string_view text) {
    const std::size_t n = utf8::count_controls(text);
    if (n == 0) return {};
    return ", " + std::to_string(n) + (n == 1 ? " control character" : " control characters");
}

// How a phone's connection ended, for the log.
std::string ending(const ReadResult& r, bool stopped) {
    if (stopped) return "stopped";
    switch (r.kind) {
        case ReadResult::Kind::end_of_stream:
            return "the phone closed the connection";
        case ReadResult::Kind::invalid_utf8:
            return "a line that is not UTF-8";
        case ReadResult::Kind::too_long:
            return "a line too long";
        case ReadResult::Kind::receive_failed:
            return "receive failed: " + os_error_text(r.os_error);
        case ReadResult::Kind::line:
            break;
    }
    return "?";
}

}  // namespace

void write_status(const SharedStatus& status, const std::stop_token& stop, Status s) {
    (void)status.write_if([&] { return !stop.stop_requested(); }, std::move(s));
}

Served handle_connection(net::Socket stream, const SharedStatus& status, std::stop_token stop,
                         const SinkOpener& open_sink) {
    std::stop_callback wake(stop, [&stream] { net::interrupt(stream); });
    LineReader reader(stream);

    // A long code stops between key batches when Stop is pressed.
    auto keyboard = KeyboardOutput::open(open_sink, stop);
    if (!keyboard) {
        logline::write("keyboard unavailable: " + why(keyboard.error()));
        write_status(status, stop, Status::keyboard_failed(keyboard.error()));
        return Served::keyboard_unavailable;
    }

    for (;;) {
        ReadResult r = reader.next();
        const bool stopped = stop.stop_requested();
        // What was read after a Stop is not typed; a line that is not UTF-8,
        // too long or a failed receive end the connection without a word to
        // the phone.
        if (r.kind != ReadResult::Kind::line || stopped) {
            logline::write("connection ended: " + ending(r, stopped));
            break;
        }
        if (r.text.empty()) continue;
        const auto read_at = std::chrono::steady_clock::now();
        const std::string code =
            "code of " + std::to_string(r.text.size()) + " bytes" + controls(r.text);
        // Typed into the receiver itself or into no window, a code would be
        // lost while the status said it was accepted; typed in part (a desktop
        // that types only what the layout has), it would be wrong: it is not
        // typed at all, Enter included, and the status says why.
        if (const auto ready = keyboard.value().check(r.text); !ready) {
            logline::write(code + ": not typed, " + why(ready.error()));
            write_status(status, stop, Status::not_typed(ready.error(), r.text));
            continue;
        }
        write_status(status, stop, Status::accepted(r.text));
        const auto typed = keyboard.value().type_text(r.text);
        const std::string typed_way = keyboard.value().way();
        // No Enter after a code that did not go out in full: it would submit
        // the form with the part that did (a wrong code, taken as right). Nor
        // when the screen locked or a menu opened while it was typed: the
        // Enter would try a password or pick an item.
        auto entered = typed ? keyboard.value().check_key(NamedKey::enter) : typed;
        if (entered) entered = keyboard.value().click_key(NamedKey::enter);
        // A code that did not arrive must not stand as accepted (a window that
        // refuses injected keys, a display gone). After a Stop the cut-off code
        // is expected, and the Stop's own text stays.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - read_at)
                            .count();
        // The way the code's own keys went (the Enter's is always the plain one).
        const std::string way = typed_way.empty() ? "" : " (" + typed_way + ")";
        if (typed && entered) {
            logline::write(code + ": typed in " + std::to_string(ms) + " ms" + way);
        } else {
            const std::size_t done = keyboard.value().typed(), all = keyboard.value().total();
            const std::string part = typed ? "all " + std::to_string(all) + " characters typed, "
                                           : std::to_string(done) + " of " + std::to_string(all) +
                                                 " characters typed, no Enter, ";
            if (stop.stop_requested()) {
                logline::write(code + ": cut off by Stop after " + std::to_string(ms) + " ms, " +
                               part.substr(0, part.size() - 2));
            } else if (!typed) {
                logline::write(code + ": typing failed, " + part + why(typed.error()) + way);
                write_status(status, stop, Status::typing_failed(typed.error(), r.text, done, all));
            } else if (entered.error().kind == KeyboardErrorKind::refused) {
                logline::write(code + ": " + part + "no Enter, " + why(entered.error()) + way);
                write_status(status, stop,
                             Status::typing_failed(entered.error(), r.text, all, all));
            } else {
                logline::write(code + ": Enter failed, " + part + why(entered.error()) + way);
                write_status(status, stop, Status::keyboard_failed(entered.error()));
            }
        }
    }
    return Served::to_the_end;
}
