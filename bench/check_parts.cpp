// Where a code's time goes in the receiver on X11, part by part: each part
// timed alone, then a code's steps as the receiver takes them (its check, its
// keys, the check before Enter, Enter), into the focused window. For
// latency_bench.py, in its scene (an xterm with the focus).
//   check_parts CODES
// Prints a line "part p50 p95" (ms) per part, "waits N": the 1-ms waits for
// repeated keys per code, and "refused N": the codes refused or cut short
// (each told on the error stream), which the times leave out.
#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "keyboard/desktop/screen_lock.h"
#include "keyboard/keyboard_output.h"
#include "keyboard/xtest/display_errors.h"
#include "keyboard/xtest/focus_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string code(int i) {
    char s[16];
    std::snprintf(s, sizeof s, "%013lld", 4006381333931LL + i);
    return s;
}

// The presses that wait for the server's next millisecond, by the typist's
// rule: a key pressed again since the last wait.
int waits(const std::string& text) {
    std::array<bool, 256> pressed{};
    int n = 0;
    for (const unsigned char c : text) {
        if (pressed[c]) {
            ++n;
            pressed.fill(false);
        }
        pressed[c] = true;
    }
    return n;
}

struct Times {
    std::vector<double> ms;
    void add(Clock::time_point since) {
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - since).count());
    }
    void print(const char* part) {
        if (ms.empty()) return;
        std::sort(ms.begin(), ms.end());
        const auto at = [&](double q) {
            return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))];
        };
        std::printf("%s %.3f %.3f\n", part, at(0.5), at(0.95));
    }
};

void time_alone(const char* part, int runs, const std::function<void()>& step) {
    Times t;
    for (int i = 0; i < runs; ++i) {
        const auto began = Clock::now();
        step();
        t.add(began);
    }
    t.print(part);
}

}  // namespace

int main(int argc, char** argv) {
    const int codes = argc > 1 ? std::atoi(argv[1]) : 200;
    // The receiver's opener first: it puts the error handler in place.
    auto kb = KeyboardOutput::open(system_sink_opener());
    if (!kb) {
        std::fprintf(stderr, "%s\n", kb.error().message.c_str());
        return 1;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d || !x11::mark_sink_display(d)) return 1;
    {
        x11::FocusReader focus(d);
        // The X server's focus, what it sits in, and the trial grab.
        time_alone("focus", codes, [&] { (void)focus.focus(); });
        time_alone("round_trip", codes, [&] { XSync(d, False); });
        focus.close();
    }
    x11::unmark_sink_display(d);
    XCloseDisplay(d);
    // The desktop's screen-lock services on the session bus and logind on the
    // system bus, as far as this process reaches them.
    if (auto lock = ScreenLock::open())
        time_alone("screen_lock", codes, [&] { (void)lock->ask({}); });
    else
        std::printf("screen_lock none\n");

    Times check, keys, enter_check, enter, whole;
    long all_waits = 0;
    int refused = 0;
    // A code refused or cut short is told and left out; the rest go on.
    const auto went = [&](const Result<void, KeyboardError>& r, const char* step) {
        if (r) return true;
        ++refused;
        std::fprintf(stderr, "%s: %s (refusal %d)\n", step, r.error().message.c_str(),
                     static_cast<int>(r.error().refusal.why));
        return false;
    };
    for (int i = 0; i < codes; ++i) {
        const std::string c = code(i);
        auto at = Clock::now();
        const auto began = at;
        if (!went(kb.value().check(c), "check")) continue;
        check.add(at);
        at = Clock::now();
        if (!went(kb.value().type_text(c), "keys")) continue;
        keys.add(at);
        at = Clock::now();
        if (!went(kb.value().check_key(NamedKey::enter), "enter check")) continue;
        enter_check.add(at);
        at = Clock::now();
        if (!went(kb.value().click_key(NamedKey::enter), "enter")) continue;
        enter.add(at);
        whole.add(began);
        all_waits += waits(c);
        // As the benchmark's codes come: apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    check.print("check");
    keys.print("keys");
    enter_check.print("enter_check");
    enter.print("enter");
    whole.print("code");
    if (!whole.ms.empty())
        std::printf("waits %.2f\n",
                    static_cast<double>(all_waits) / static_cast<double>(whole.ms.size()));
    std::printf("refused %d\n", refused);
    return 0;
}
