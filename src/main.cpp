// The receiver's entry: one copy per computer, then the window until it closes.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "net/net.h"
#include "receiver/address.h"
#include "receiver/command_line.h"
#include "receiver/receiver_app.h"
#include "ui/panel.h"
#include "ui/texts.h"
#include "window/icon.h"
#include "window/message_box.h"
#include "window/shell.h"

namespace {

constexpr net::Ipv4Endpoint INSTANCE_LOCK_AT{{127, 0, 0, 1}, 38399};
constexpr int INSTANCE_LOCK_BACKLOG = 128;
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
    // Holding this listening socket is what makes a second copy refuse to start.
    auto lock = net::open_tcp_listener(INSTANCE_LOCK_AT, INSTANCE_LOCK_BACKLOG);
    if (!lock) {
        show_error_message(REFUSAL_CAPTION, REFUSAL_TEXT);
        return 0;
    }
    WindowOptions options{WINDOW_TITLE, WINDOW_WIDTH, WINDOW_HEIGHT,
                          decode_icon(embedded_icon_bytes())};
    std::optional<ReceiverApp> app(std::in_place);
    auto shown = run_window(options, [&app](ui::Frame& frame) { ui::update_frame(*app, frame); });
    // The window is gone: the server stops, its threads are joined and the
    // keyboard map is given back, then a new copy may start.
    app.reset();
    lock.value().close();
    // The last lines, unless the stream takes nothing: exit does not wait long.
    (void)logline::drain(EXIT_LOG_WAIT);
    if (!shown) {
        std::fprintf(stderr, "Error: %s\n", shown.error().c_str());
        return 1;
    }
    return 0;
}
