#include "keyboard/xtest/target_ack.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <utility>

#include "keyboard/margins.h"
#include "keyboard/xtest/focus_reader.h"
#include "keyboard/xtest/keymap_io.h"

namespace x11 {

namespace {

using namespace std::chrono_literals;

using namespace margins::x11_target;

}  // namespace

TargetAck::TargetAck(Display* d, DisplayEvents& events, std::stop_token stop)
    : display_(d),
      events_(events),
      stop_(std::move(stop)),
      window_manager_(d, events, stop_),
      root_(DefaultRootWindow(d)) {
    wm_protocols_ = XInternAtom(d, "WM_PROTOCOLS", False);
    net_wm_ping_ = XInternAtom(d, "_NET_WM_PING", False);
    // Ping answers are sent to the root window, for its substructure (GTK,
    // GLFW, Chromium) or its structure (Qt).
    XSelectInput(d, root_, SubstructureNotifyMask | StructureNotifyMask);
    events_.on_event([this](const XEvent& e) {
        if (e.type == ClientMessage && e.xclient.message_type == wm_protocols_ &&
            static_cast<Atom>(e.xclient.data.l[0]) == net_wm_ping_ &&
            e.xclient.data.l[1] == ping_token_)
            ping_answered_ = true;
    });
}

// The window that gets the key events, climbed up to the top-level window
// that takes pings; 0 when there is none.
Window TargetAck::ping_target() {
    const Window focus = key_window(display_, root_);
    if (!focus) return 0;
    if (focus == cached_focus_) return cached_target_;
    Window target = 0;
    for (const Window w : up_to_top(display_, root_, focus)) {
        Atom* protocols = nullptr;
        int count = 0;
        if (XGetWMProtocols(display_, w, &protocols, &count)) {
            const bool pings =
                std::find(protocols, protocols + count, net_wm_ping_) != protocols + count;
            XFree(protocols);
            if (pings) {
                target = w;
                break;
            }
        }
    }
    cached_focus_ = focus;
    cached_target_ = target;
    return target;
}

TargetAck::Ping TargetAck::ping(Window target) {
    const long token = ++ping_token_;
    ping_answered_ = false;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = target;
    ev.xclient.message_type = wm_protocols_;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(net_wm_ping_);
    ev.xclient.data.l[1] = token;
    ev.xclient.data.l[2] = static_cast<long>(target);
    const auto sent = Clock::now();
    XSendEvent(display_, target, False, NoEventMask, &ev);
    XFlush(display_);
    switch (events_.take_until([this] { return ping_answered_; }, sent + PING_TIMEOUT, stop_)) {
        case StopWait::Woke::stopped:
            return Ping::stopped;
        case StopWait::Woke::timed_out:
        case StopWait::Woke::failed:  // the display's connection: the next request says
            return Ping::silent;
        case StopWait::Woke::readable:
            break;
    }
    note_latency(Clock::now() - sent);
    return Ping::answered;
}

void TargetAck::note_latency(Clock::duration d) {
    // The slowest of recent round trips, forgotten slowly.
    slowest_ = std::max(d, slowest_ - slowest_ / 8);
}

TargetAck::~TargetAck() { close(); }

void TargetAck::close() {
    if (record_) record_->close();
    record_.reset();
    window_manager_.close();
}

std::vector<std::uint8_t> TargetAck::set_marker_keys_aside(std::vector<std::uint8_t> spares) {
    int lo = 0, hi = 0;
    XDisplayKeycodes(display_, &lo, &hi);
    MarkerKeys keys;
    keys.min_code = static_cast<std::uint8_t>(lo);
    keys.max_code = static_cast<std::uint8_t>(hi);
    keys.named = {static_cast<std::uint8_t>(lo + 1), static_cast<std::uint8_t>(lo + 2)};
    std::sort(spares.begin(), spares.end());
    // The highest spare keycode is the reserved key; typing keeps those
    // between it and the markers' keys, and needs a few of them.
    constexpr std::size_t LEAST_LEFT = 4;
    if (spares.empty()) return spares;
    keys.reserved = spares.back();
    std::vector<std::uint8_t> left;
    for (std::uint8_t code : spares)
        if (keys.leaves_free(code)) left.push_back(code);
    if (left.size() < LEAST_LEFT) return spares;
    record_ = RecordAck::open(display_, keys);
    return record_ ? left : spares;
}

bool TargetAck::write(std::span<const x11::Binding>& change) {
    if (change.empty()) return true;
    if (!window_manager_.caught_up(answers_.window_manager)) return false;
    write_bindings(display_, {change.begin(), change.end()});
    window_manager_.ask();
    change = {};
    return true;
}

void TargetAck::give_back(const std::vector<x11::Binding>& bindings) {
    (void)confirm();
    (void)window_manager_.caught_up(answers_.window_manager);
    write_bindings(display_, bindings);
}

bool TargetAck::confirm(std::span<const x11::Binding> change) {
    events_since_confirm_ = false;
    const auto before = Clock::now();
    struct Count {
        Answers& a;
        Clock::time_point began;
        ~Count() { a.waited += Clock::now() - began; }
    } count{answers_, before};
    XSync(display_, False);
    note_latency(Clock::now() - before);
    // The root's notices (selected for ping answers) are read only while a
    // ping is waited for: with a target that answers none, they would pile up
    // in the queue for as long as the phone stays connected.
    events_.take_queued();
    if (record_) record_->discard_recorded();
    if (const Window target = ping_target(); target && target != silent_target_) {
        if (!write(change)) return false;
        switch (ping(target)) {
            case Ping::answered:
                ++answers_.pings;
                return true;
            case Ping::stopped:
                return false;
            case Ping::silent:
                silent_target_ = target;  // don't wait on it again
                break;
        }
    }
    // The window itself, as its program made it.
    if (const Window window = key_window(display_, root_); record_ && window) {
        if (!write(change)) return false;
        switch (record_->confirm(
            window, stop_, [this] { return window_manager_.caught_up(answers_.window_manager); },
            [this] { window_manager_.ask(); })) {
            case RecordAck::Answer::acknowledged:
                ++answers_.markers;
                return true;
            case RecordAck::Answer::stopped:
                return false;
            case RecordAck::Answer::silent:
                break;
        }
    }
    if (!write(change)) return false;
    const auto wait = std::clamp(
        std::chrono::duration_cast<Clock::duration>(FALLBACK_WAIT) + FALLBACK_RTT_FACTOR * slowest_,
        Clock::duration(FALLBACK_WAIT), Clock::duration(FALLBACK_WAIT_MAX));
    const auto until = Clock::now() + wait;
    ++answers_.waits;
    return stop_.until(-1, until) != StopWait::Woke::stopped;
}

}  // namespace x11
