// Small X11 chores for the window tests and benchmarks that no packaged tool
// does:
//   x11_tool close WINDOW   asks a window to close, as its close button would
//                           (WM_DELETE_WINDOW), instead of destroying it.
//   x11_tool probe SECONDS  the desktop as another program sees it: a round
//                           trip to the server every 50 ms, and the keyboard
//                           map changes it is told of (XKB map notices), until
//                           then or until SIGTERM. Prints
//                           "rtt_ms p50 p99 max count" and "map_changes N".
//   x11_tool inject -       the floor for typing a code: each line of standard
//                           input (printable ASCII) as XTest presses of the
//                           keys the map has for it, then Return, sent with one
//                           XFlush; no focus check, no acknowledgement.
//   x11_tool typist -       the same, keeping the one rule a correct typist
//                           must: a key pressed again waits for the server's
//                           next millisecond (GLFW programs drop a repeated
//                           press with the same time as the last).
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>
#include <vector>

namespace {

volatile std::sig_atomic_t ended = 0;

int close_window(Display* d, Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XSync(d, False);
    return 0;
}

int probe(Display* d, double seconds) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> rtt;
    long map_changes = 0;
    // As a program that looks keys up does (a window manager, a terminal):
    // told of every change to the keyboard map.
    int xkb_event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion, opcode = 0;
    XkbQueryExtension(d, &opcode, &xkb_event, &error, &major, &minor);
    XkbSelectEvents(d, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    auto next = Clock::now();
    std::signal(SIGTERM, [](int) { ended = 1; });
    while (Clock::now() < end && !ended) {
        const auto before = Clock::now();
        XSync(d, False);
        rtt.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        // Every client is told of keyboard map changes, selected or not.
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == xkb_event) ++map_changes;
        }
        next += std::chrono::milliseconds(50);
        std::this_thread::sleep_until(std::max(next, Clock::now()));
    }
    std::sort(rtt.begin(), rtt.end());
    const auto at = [&](double q) {
        return rtt[std::min(rtt.size() - 1, static_cast<std::size_t>(q * rtt.size()))];
    };
    std::printf("rtt_ms %.2f %.2f %.2f %zu\nmap_changes %ld\n", at(0.5), at(0.99), rtt.back(),
                rtt.size(), map_changes);
    return 0;
}

int inject(Display* d, bool new_tick_for_repeats) {
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    // The keys pressed since the last wait: all within one millisecond of the
    // server's, as far as this client can tell.
    bool pressed[256] = {};
    const auto press = [&](KeyCode code) {
        unsigned long delay = CurrentTime;
        if (new_tick_for_repeats && pressed[code]) {
            delay = 1;  // the server holds this client's requests a millisecond
            std::fill(std::begin(pressed), std::end(pressed), false);
        }
        pressed[code] = true;
        XTestFakeKeyEvent(d, code, True, delay);
        XTestFakeKeyEvent(d, code, False, CurrentTime);
    };
    char line[4096];
    while (std::fgets(line, sizeof line, stdin)) {
        // A line comes long after the last (the benchmark's pause between codes).
        std::fill(std::begin(pressed), std::end(pressed), false);
        for (const char* c = line; *c && *c != '\n'; ++c) {
            // A printable ASCII character's keysym is its code.
            const KeySym sym = static_cast<unsigned char>(*c);
            const KeyCode code = XKeysymToKeycode(d, sym);
            if (!code) continue;
            const bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != sym;
            if (shifted) XTestFakeKeyEvent(d, shift, True, CurrentTime);
            press(code);
            if (shifted) XTestFakeKeyEvent(d, shift, False, CurrentTime);
        }
        press(XKeysymToKeycode(d, XK_Return));
        XFlush(d);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool known =
        argc == 3 && (std::strcmp(argv[1], "close") == 0 || std::strcmp(argv[1], "probe") == 0 ||
                      std::strcmp(argv[1], "inject") == 0 || std::strcmp(argv[1], "typist") == 0);
    if (!known) {
        std::fprintf(stderr,
                     "usage: x11_tool close WINDOW | probe SECONDS | inject - | typist -\n");
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    const int rc = std::strcmp(argv[1], "close") == 0
                       ? close_window(d, std::strtoul(argv[2], nullptr, 0))
                   : std::strcmp(argv[1], "probe") == 0 ? probe(d, std::atof(argv[2]))
                                                        : inject(d, argv[1][0] == 't');
    XCloseDisplay(d);
    return rc;
}
