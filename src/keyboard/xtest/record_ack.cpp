/*
 * Learns whether a program has taken the events sent to it by recording its key-map requests.
 * `confirm` points the recording at the window's program, sends a marker and changes the reserved
 * key; `on_record` sorts what the program then asks for into the shared `Seen`, which the loop in
 * `confirm` reads to choose between success, another marker and giving up. Requests go out on the
 * control connection and recorded data comes in on a second one, so steps that span both need a
 * sync between them.
 */
#include "keyboard/xtest/record_ack.h"

#include <X11/extensions/record.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>

#include "keyboard/margins.h"
#include "keyboard/xtest/display_errors.h"

namespace x11 {

namespace {

using namespace std::chrono_literals;

constexpr unsigned char XKB_GET_MAP = 8;       // X_kbGetMap
constexpr unsigned KEY_SYMS_MASK = 1u << 1;    // XkbKeySymsMask
constexpr std::size_t GET_MAP_MIN_BYTES = 14;  // up to nKeySyms
using namespace margins::x11_record;

// Recorded requests keep the byte order of the client that sent them: the bytes 02 00 give 2
// unswapped and 512 swapped.
unsigned card16(const unsigned char* p, bool swapped) {
    return swapped ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
}

}  // namespace

// The recording callback holds this object's address while the context is enabled, so `confirm`
// assigns over it and never replaces it.
struct RecordAck::Seen {
    int xkb_opcode = 0;
    MarkerKeys keys;
    int turn = 0;
    bool counting = false;
    bool answered = false;
    bool pending_taken = false;
    bool every_key = false;
    // Cleared with each further marker, while `every_key` lasts for the whole confirm.
    bool every_key_since_sent = false;
};

namespace {

void on_record(XPointer closure, XRecordInterceptData* d) {
    auto* seen = reinterpret_cast<RecordAck::Seen*>(closure);
    const unsigned char* req = d->data;
    // `data_len` counts units of four bytes, so it takes 4 of them (16 bytes) to pass the 14-byte
    // minimum; 3 would give 12 and leave `req[12]` and `req[13]` out of bounds.
    if (seen->counting && d->category == XRecordFromClient && req &&
        d->data_len * 4u >= GET_MAP_MIN_BYTES && req[0] == seen->xkb_opcode &&
        req[1] == XKB_GET_MAP && (card16(req + 8, d->client_swapped) & KEY_SYMS_MASK)) {
        switch (read_map_request(seen->keys, seen->turn, req[12], req[13])) {
            case MapFetch::answer:
                seen->answered = true;
                break;
            case MapFetch::pending_taken:
                seen->pending_taken = true;
                break;
            case MapFetch::every_key:
                seen->every_key = true;
                seen->every_key_since_sent = true;
                break;
            case MapFetch::stale_answer:
            case MapFetch::other:
                break;
        }
    }
    // The callback owns the data whatever its category, so this also runs for records that were
    // skipped.
    XRecordFreeData(d);
}

}  // namespace

std::unique_ptr<RecordAck> RecordAck::open(Display* control, const MarkerKeys& keys) {
    int major = 0, minor = 0, opcode = 0, event = 0, error = 0;
    if (!XRecordQueryVersion(control, &major, &minor)) return nullptr;
    if (!XQueryExtension(control, "XKEYBOARD", &opcode, &event, &error)) return nullptr;
    // Recorded data comes on a connection of its own, as RECORD requires.
    Display* data = XOpenDisplay(DisplayString(control));
    if (!data) return nullptr;
    if (!mark_sink_display(data)) {
        XCloseDisplay(data);
        return nullptr;
    }
    return std::unique_ptr<RecordAck>(new RecordAck(control, data, opcode, keys));
}

RecordAck::RecordAck(Display* control, Display* data, int xkb_opcode, const MarkerKeys& keys)
    : control_(control),
      data_(data),
      xkb_opcode_(xkb_opcode),
      keys_(keys),
      seen_(std::make_unique<Seen>()) {
    seen_->xkb_opcode = xkb_opcode;
    seen_->keys = keys;
}

void RecordAck::close() {
    if (!control_) return;
    if (context_) {
        // Disabling on the control connection ends the stream on the data one; after the sync the
        // server has done so, and the drain reads what is left.
        XRecordDisableContext(control_, context_);
        XRecordFreeContext(control_, context_);
        XSync(control_, False);
        drain();
        context_ = 0;
    }
    // Each marker flips the key between a symbol and none, so after an even number of them there
    // is nothing to undo.
    if (reserved_bound_) {
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(control_, keys_.reserved, 2, none, 1);
        XSync(control_, False);
    }
    XSync(data_, False);  // its errors, if any, while it is still marked
    unmark_sink_display(data_);
    XCloseDisplay(data_);
    // Marks the object closed: a second `close`, as from the destructor, does nothing, and
    // `confirm` answers silent.
    control_ = nullptr;
}

RecordAck::~RecordAck() { close(); }

// Records the key-map requests of the program that made `window`.
bool RecordAck::watch(Window window) {
    if (context_ && window == watched_) return true;
    XRecordRange* range = XRecordAllocRange();
    if (!range) return false;
    range->ext_requests.ext_major = {static_cast<unsigned char>(xkb_opcode_),
                                     static_cast<unsigned char>(xkb_opcode_)};
    range->ext_requests.ext_minor = {XKB_GET_MAP, XKB_GET_MAP};
    XRecordClientSpec client = window;
    bool ok = true;
    if (!context_) {
        context_ = XRecordCreateContext(control_, 0, &client, 1, &range, 1);
        // The data connection enables the context next, and without this sync the server might see
        // that request before the one that creates it.
        XSync(control_, False);
        ok = context_ && XRecordEnableContextAsync(data_, context_, on_record,
                                                   reinterpret_cast<XPointer>(seen_.get()));
        if (!ok && context_) {
            XRecordFreeContext(control_, context_);
            context_ = 0;
        }
    } else {
        // The context stays enabled and only its client is swapped, so the data stream and its
        // callback carry on.
        XRecordClientSpec old = watched_;
        XRecordUnregisterClients(control_, context_, &old, 1);
        ok = XRecordRegisterClients(control_, context_, 0, &client, 1, &range, 1);
        XSync(control_, False);
    }
    XFree(range);
    watched_ = ok ? window : 0;
    return ok;
}

void RecordAck::drain() {
    pollfd p{ConnectionNumber(data_), POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && !(p.revents & (POLLERR | POLLHUP))) XRecordProcessReplies(data_);
    // Data Xlib has already read into its own buffer does not make the socket readable, so the
    // poll above can miss it.
    XRecordProcessReplies(data_);
}

void RecordAck::send_marker(Window window) {
    XEvent ev{};
    ev.xmapping.type = MappingNotify;
    ev.xmapping.window = window;
    ev.xmapping.request = MappingKeyboard;
    // With the default keys turn 1 names 10 and turn 0 names 9.
    ev.xmapping.first_keycode = keys_.named[turn_ & 1];
    ev.xmapping.count = 1;
    // No event mask: it goes to the program that made the window.
    XSendEvent(control_, window, False, NoEventMask, &ev);
    // A symbol nobody types, or none, in turn: a change either way.
    reserved_bound_ = !reserved_bound_;
    KeySym syms[2] = {reserved_bound_ ? KeySym{XK_VoidSymbol} : KeySym{NoSymbol}, NoSymbol};
    XChangeKeyboardMapping(control_, keys_.reserved, 2, syms, 1);
    XFlush(control_);
}

RecordAck::Answer RecordAck::confirm(Window window, StopWait& stop,
                                     const std::function<bool()>& before_change,
                                     const std::function<void()>& after_change) {
    if (!control_ || !watch(window)) return Answer::silent;
    seen_->counting = false;
    drain();  // requests made before this confirm answer nothing
    Program& program = programs_[window];
    // A program written off once costs no further wait; this is kept per window.
    if (program.declined) return Answer::silent;
    // Switching keys tells a late answer from a new one: with the default keys, turn 1 accepts a
    // range that starts at 10, while one that starts at 9 is stale and ignored.
    turn_ ^= 1;
    *seen_ = Seen{xkb_opcode_, keys_, turn_, true};
    const auto start = Clock::now();
    auto last_sent = start;
    Clock::duration gap = FIRST_GAP;
    if (!before_change()) return Answer::stopped;
    send_marker(window);
    after_change();
    for (;;) {
        XRecordProcessReplies(data_);
        if (seen_->every_key) program.refreshes = true;
        if (seen_->answered) {
            seen_->counting = false;
            return Answer::acknowledged;
        }
        if (stop.stopped()) return Answer::stopped;
        const auto now = Clock::now();
        // Worked out afresh on each pass, so a whole-map request seen midway changes the limit,
        // still counted from the start of the confirm.
        const auto until = start + (program.refreshes ? PATIENCE_REFRESHING : PATIENCE_UNKNOWN);
        if (now >= until) {
            seen_->counting = false;
            // A program that has refreshed before is not written off, since its silence may only
            // mean that it is hung for now.
            if (!program.refreshes) program.declined = true;
            return Answer::silent;
        }
        const auto since = now - last_sent;
        const bool took_something = seen_->pending_taken || seen_->every_key_since_sent;
        // Once the program has fetched something, the next marker waits for `gap` alone; with
        // nothing fetched it waits for at least QUIET_RESEND.
        if ((took_something && since >= gap) ||
            since >= std::max<Clock::duration>(gap, QUIET_RESEND)) {
            seen_->pending_taken = false;
            seen_->every_key_since_sent = false;
            if (!before_change()) return Answer::stopped;
            send_marker(window);
            after_change();
            last_sent = now;
            // Counted in FIRST_GAP, the gaps run 1, 2, 4 and so on until MOST_GAP caps them.
            gap = std::min<Clock::duration>(2 * gap, MOST_GAP);
            continue;
        }
        // Until something is recorded, the next marker is due, or patience ends.
        const auto resend = took_something ? gap : std::max<Clock::duration>(gap, QUIET_RESEND);
        const auto wait = std::min<Clock::duration>(until - now, resend - since);
        // Any other wake goes round the loop, which reads the replies and checks the clock again.
        if (stop.until(ConnectionNumber(data_), now + wait) == StopWait::Woke::stopped)
            return Answer::stopped;
    }
}

}  // namespace x11
