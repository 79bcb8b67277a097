#include "keyboard/x11/display_errors.h"

#include <array>
#include <atomic>
#include <mutex>

namespace x11 {

namespace {

// Xlib has one error handler for the whole process. The sink's requests may
// fail harmlessly (a target window closes during a ping), and the default
// handler would end the program: errors on a sink's own connection are
// ignored, every other connection's go to the handler that was there before
// (the window's toolkit sets and restores its own around its calls). Installed
// once, from the thread that asks for the opener, before any sink exists.
constexpr std::size_t MAX_SINK_DISPLAYS = 8;
std::array<std::atomic<Display*>, MAX_SINK_DISPLAYS> g_sink_displays{};
XErrorHandler g_previous_handler = nullptr;

int on_x_error(Display* d, XErrorEvent* e) {
    for (const auto& slot : g_sink_displays)
        if (slot.load() == d) return 0;
    return g_previous_handler ? g_previous_handler(d, e) : 0;
}

}  // namespace

void install_error_handler() {
    static std::once_flag once;
    std::call_once(once, [] { g_previous_handler = XSetErrorHandler(on_x_error); });
}

bool mark_sink_display(Display* d) {
    for (auto& slot : g_sink_displays) {
        Display* none = nullptr;
        if (slot.compare_exchange_strong(none, d)) return true;
    }
    return false;
}

void unmark_sink_display(Display* d) {
    for (auto& slot : g_sink_displays) {
        Display* mine = d;
        slot.compare_exchange_strong(mine, nullptr);
    }
}

}  // namespace x11
