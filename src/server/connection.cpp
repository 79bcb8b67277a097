#include "server/connection.h"

#include "keyboard/keyboard_output.h"
#include "server/line_reader.h"

bool handle_connection(net::Socket stream, const SharedText& status, const StopSignal& stop,
                       const SinkOpener& open_sink) {
    // Accepted from a non-blocking listener; failures here only cost stop latency.
    (void)net::set_nonblocking(stream, false);
    (void)net::set_receive_timeout(stream, READ_TIMEOUT);
    LineReader reader(stream);

    // A long code stops between key batches when Stop is pressed.
    auto keyboard = KeyboardOutput::open(open_sink, [&stop] { return stop.requested(); });
    if (!keyboard) {
        std::string text = STATUS_KEYBOARD_FAILED_PREFIX + keyboard.error().message;
        status.write(std::move(text));
        return false;
    }

    for (;;) {
        ReadResult r = reader.next();
        if (r.kind == ReadResult::Kind::end_of_stream) break;
        if (stop.requested()) break;  // what was read now is not typed
        if (r.kind == ReadResult::Kind::idle) continue;
        if (r.kind != ReadResult::Kind::line) break;  // invalid, too long, reset: end quietly
        if (r.text.empty()) continue;
        std::string text = STATUS_ACCEPTED_PREFIX + r.text;
        status.write(std::move(text));
        // Failures are not shown: the status already names the code, and Enter goes
        // out even when the text did not, as a person's Enter would.
        (void)keyboard.value().type_text(r.text);
        (void)keyboard.value().click_key(VK_RETURN_KEY);
    }
    return true;
}
