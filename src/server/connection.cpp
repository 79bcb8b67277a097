#include "server/connection.h"

#include "keyboard/keyboard_output.h"
#include "server/line_reader.h"
#include "texts.h"

void write_status(const SharedText& status, const StopToken& token, std::string text) {
    (void)status.write_if([&] { return !token.requested(); }, std::move(text));
}

Served handle_connection(net::Socket stream, const SharedText& status, const StopSignal& stop,
                         const SinkOpener& open_sink) {
    // Accepted from a non-blocking listener; failures here only cost stop latency.
    (void)net::set_nonblocking(stream, false);
    (void)net::set_receive_timeout(stream, READ_TIMEOUT);
    LineReader reader(stream);

    // A long code stops between key batches when Stop is pressed.
    auto keyboard = KeyboardOutput::open(open_sink, [&stop] { return stop.requested(); });
    if (!keyboard) {
        write_status(status, stop.token, STATUS_KEYBOARD_FAILED_PREFIX + keyboard.error().message);
        return Served::keyboard_unavailable;
    }

    for (;;) {
        ReadResult r = reader.next();
        if (r.kind == ReadResult::Kind::end_of_stream) break;
        if (stop.requested()) break;  // what was read now is not typed
        if (r.kind == ReadResult::Kind::idle) continue;
        if (r.kind != ReadResult::Kind::line) break;  // invalid, too long, reset: end quietly
        if (r.text.empty()) continue;
        write_status(status, stop.token, STATUS_ACCEPTED_PREFIX + r.text);
        // Enter goes out even when the text did not, as a person's Enter would.
        const auto typed = keyboard.value().type_text(r.text);
        const auto entered = keyboard.value().click_key(VK_RETURN_KEY);
        // A code that did not arrive must not stand as accepted (a window that
        // refuses injected keys, a display gone). After a Stop the cut-off code
        // is expected, and the Stop's own text stays.
        if ((!typed || !entered) && !stop.requested()) {
            const KeyboardError& e = !typed ? typed.error() : entered.error();
            write_status(status, stop.token, STATUS_KEYBOARD_FAILED_PREFIX + e.message);
        }
    }
    return Served::to_the_end;
}
