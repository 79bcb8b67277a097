// The receiver's entry: one copy per computer, then the window until it closes.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "base/os_error.h"
#include "net/net.h"
#include "receiver/address.h"
#include "receiver/command_line.h"
#include "receiver/instance_lock.h"
#include "receiver/receiver_app.h"
#include "ui/panel.h"
#include "ui/texts.h"
#include "window/icon.h"
#include "window/message_box.h"
#include "window/shell.h"

namespace {

constexpr int WINDOW_WIDTH = 400, WINDOW_HEIGHT = 320;
constexpr std::chrono::milliseconds EXIT_LOG_WAIT{250};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (const auto answer = answer_command_line(args, RECEIVER_VERSION)) {
        show_command_line_answer(REFUSAL_CAPTION, answer->text.c_str());
        return answer->exit_code;
    }
    if (!net::start_sockets()) {
        std::fputs("Error: cannot start the network library\n", stderr);
        return 1;
    }
    // Held until the window is gone: what makes a second copy refuse to start.
    auto lock = instance::take_instance_lock();
    if (!lock) {
        const instance::Refusal& refused = lock.error();
        if (refused.verdict == instance::Verdict::another_copy) {
            show_error_message(REFUSAL_CAPTION, REFUSAL_TEXT);
            (void)logline::drain(EXIT_LOG_WAIT);
            return 0;
        }
        const bool port = refused.verdict == instance::Verdict::port_refused;
        const std::string text = std::string(port ? PORT_REFUSED_BEFORE : LOCK_FAILED_BEFORE) +
                                 std::to_string(instance::RECEIVER_LOCK.port.port) +
                                 (port ? PORT_REFUSED_AFTER : LOCK_FAILED_AFTER) +
                                 os_error_text(refused.os_error);
        show_error_message(REFUSAL_CAPTION, text.c_str());
        (void)logline::drain(EXIT_LOG_WAIT);
        return 1;
    }
    WindowOptions options{WINDOW_TITLE, WINDOW_WIDTH, WINDOW_HEIGHT,
                          decode_icon(embedded_icon_bytes())};
    std::optional<ReceiverApp> app(std::in_place);
    auto shown = run_window(options, [&app](ui::Frame& frame) { ui::update_frame(*app, frame); });
    // The window is gone: the server stops, its threads are joined and the
    // keyboard map is given back, then a new copy may start.
    app.reset();
    lock.value().release();
    // The last lines, unless the stream takes nothing: exit does not wait long.
    (void)logline::drain(EXIT_LOG_WAIT);
    if (!shown) {
        std::fprintf(stderr, "Error: %s\n", shown.error().c_str());
        return 1;
    }
    return 0;
}
