#include "server/connection.h"

#include "keyboard/keyboard_output.h"
#include "server/line_reader.h"

void write_status(const SharedStatus& status, const std::stop_token& stop, Status s) {
    (void)status.write_if([&] { return !stop.stop_requested(); }, std::move(s));
}

Served handle_connection(net::Socket stream, const SharedStatus& status, std::stop_token stop,
                         const SinkOpener& open_sink) {
    std::stop_callback wake(stop, [&stream] { net::interrupt(stream); });
    LineReader reader(stream);

    // A long code stops between key batches when Stop is pressed.
    auto keyboard = KeyboardOutput::open(open_sink, [stop] { return stop.stop_requested(); });
    if (!keyboard) {
        write_status(status, stop, Status::keyboard_failed(keyboard.error()));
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
            write_status(status, stop, Status::not_typed(ready.error(), r.text));
            continue;
        }
        // Typed in full or not at all: a desktop that types only what the
        // layout has would drop characters and leave a wrong code.
        if (const auto typable = keyboard.value().check_text(r.text); !typable) {
            write_status(status, stop, Status::not_typed(typable.error(), r.text));
            continue;
        }
        write_status(status, stop, Status::accepted(r.text));
        // Enter goes out even when the text did not, as a person's Enter would.
        const auto typed = keyboard.value().type_text(r.text);
        const auto entered = keyboard.value().click_key(VK_RETURN_KEY);
        // A code that did not arrive must not stand as accepted (a window that
        // refuses injected keys, a display gone). After a Stop the cut-off code
        // is expected, and the Stop's own text stays.
        if ((!typed || !entered) && !stop.stop_requested()) {
            write_status(status, stop,
                         Status::keyboard_failed(!typed ? typed.error() : entered.error()));
        }
    }
    return Served::to_the_end;
}
