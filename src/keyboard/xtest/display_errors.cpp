#include "keyboard/xtest/display_errors.h"

#include <X11/Xproto.h>
#include <X11/extensions/XKB.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "base/log.h"
#include "keyboard/margins.h"

namespace x11 {

namespace {

// The sink's requests may fail harmlessly (a target window closes during a
// ping), and the default handler would end the program: errors on a sink's
// own connection are kept for it. The window's toolkit sets and restores its
// own handler around its calls.
constexpr std::size_t MAX_SINK_DISPLAYS = 8;
// Kept per display until read; a sink reads them after each batch, so only a
// server that answers a batch with a flood of errors could reach the cap.
constexpr std::size_t MAX_KEPT = 64;
std::array<std::atomic<Display*>, MAX_SINK_DISPLAYS> g_sink_displays{};
std::array<std::vector<XError>, MAX_SINK_DISPLAYS> g_errors;
std::mutex g_errors_mutex;
XErrorHandler g_previous_handler = nullptr;

// As when there is no display at the start: the window could not be shown.
constexpr int DISPLAY_GONE_EXIT_CODE = 1;
using margins::x11_display::LAST_LINE_WAIT;

int on_x_error(Display* d, XErrorEvent* e) {
    for (std::size_t i = 0; i < MAX_SINK_DISPLAYS; ++i) {
        if (g_sink_displays[i].load() != d) continue;
        std::lock_guard lock(g_errors_mutex);
        if (g_errors[i].size() < MAX_KEPT)
            g_errors[i].push_back({e->error_code, e->request_code, e->minor_code});
        return 0;
    }
    return g_previous_handler ? g_previous_handler(d, e) : 0;
}

// The connection to the X server is lost: the window's and the typing's go
// with the same server, so the receiver cannot go on. Xlib's own handler calls
// exit(), whose destructors then run under threads still typing or drawing
// through Xlib (a crash); this one ends the process at once, running nothing
// of the program's. The kernel closes its sockets, the phone's among them,
// and releases the instance lock. Never returns: Xlib would exit() after it.
[[noreturn]] int on_io_error(Display* d) {
    // Connections die together: the first thread here ends the process, any
    // other waits for that, so the line is written once.
    static std::atomic_flag ending;
    if (ending.test_and_set())
        for (;;) pause();
    // Other threads go on meanwhile and may still log: this line stays the last.
    (void)logline::write_last(
        std::string("the X display ") + DisplayString(d) + " went away: the receiver ends",
        LAST_LINE_WAIT);
    std::_Exit(DISPLAY_GONE_EXIT_CODE);
}

}  // namespace

void install_error_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_previous_handler = XSetErrorHandler(on_x_error);
        XSetIOErrorHandler(on_io_error);
    });
}

bool mark_sink_display(Display* d) {
    for (std::size_t i = 0; i < MAX_SINK_DISPLAYS; ++i) {
        Display* none = nullptr;
        if (g_sink_displays[i].compare_exchange_strong(none, d)) {
            std::lock_guard lock(g_errors_mutex);
            g_errors[i].clear();
            return true;
        }
    }
    return false;
}

void unmark_sink_display(Display* d) {
    for (auto& slot : g_sink_displays) {
        Display* mine = d;
        slot.compare_exchange_strong(mine, nullptr);
    }
}

std::vector<XError> take_errors(Display* d) {
    for (std::size_t i = 0; i < MAX_SINK_DISPLAYS; ++i) {
        if (g_sink_displays[i].load() != d) continue;
        std::lock_guard lock(g_errors_mutex);
        return std::exchange(g_errors[i], {});
    }
    return {};
}

TypingRequests typing_requests(Display* d) {
    TypingRequests typing;
    int event = 0, error = 0;
    if (!XQueryExtension(d, "XKEYBOARD", &typing.xkb, &event, &error)) typing.xkb = -1;
    if (!XQueryExtension(d, "XTEST", &typing.xtest, &event, &error)) typing.xtest = -1;
    return typing;
}

const XError* first_typing_error(const std::vector<XError>& errors, const TypingRequests& typing) {
    const auto it = std::find_if(errors.begin(), errors.end(), [&](const XError& e) {
        // Of XKB only what writes the map or the locks: a read of the map
        // fails harmlessly when a keyboard was unplugged meanwhile.
        const bool xkb_write = e.request_code == typing.xkb &&
                               (e.minor_code == X_kbSetMap || e.minor_code == X_kbLatchLockState);
        return e.request_code == X_ChangeKeyboardMapping || xkb_write ||
               e.request_code == typing.xtest;
    });
    return it == errors.end() ? nullptr : &*it;
}

std::string describe(Display* d, const XError& e) {
    char text[160] = {};
    XGetErrorText(d, e.error_code, text, sizeof text);
    return std::string(text) + " in request " + std::to_string(e.request_code) + "." +
           std::to_string(e.minor_code);
}

}  // namespace x11
