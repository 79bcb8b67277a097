// An in-order acknowledgement from X programs that answer no ping (xterm and
// other Xt or plain Xlib programs that call XRefreshKeyboardMapping for a
// MappingNotify, as Xlib asks of them), seen through the RECORD extension.
//
// A confirm sends the program's window a MappingNotify of our own (a marker)
// and then changes the reserved key; the request the program makes when it
// takes the marker from its queue tells it apart (marker_read.h). If something
// else fetched the reserved key's change first (the program was still looking
// up earlier keys, or taking earlier notices, when both arrived), the marker
// went unanswered: once the program has fetched anything since the last
// marker, another goes, a little later each time, until the program takes one
// with a change still pending. Only the answer is trusted, never a count.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "base/stop_wait.h"
#include "keyboard/xtest/marker_read.h"

namespace x11 {

class RecordAck {
  public:
    using Clock = std::chrono::steady_clock;

    // Nullptr when the server has no RECORD extension or no second
    // connection can be opened.
    static std::unique_ptr<RecordAck> open(Display* control, const MarkerKeys& keys);
    // Call before the control connection closes: gives the reserved key back.
    void close();
    ~RecordAck();
    RecordAck(const RecordAck&) = delete;
    RecordAck& operator=(const RecordAck&) = delete;

    enum class Answer {
        acknowledged,  // the program has taken every event sent before the call
        silent,        // it gave no answer: it does not call the refresh, or is hung
        stopped,
    };
    // `before_change` is called before each change of the map a confirm makes
    // (false: stop), `after_change` after it.
    Answer confirm(Window window, StopWait& stop, const std::function<bool()>& before_change,
                   const std::function<void()>& after_change);
    // Reads and drops what was recorded: the program last watched may go on
    // asking for maps while others get the keys, and the server would keep
    // all of it for us.
    void discard_recorded() {
        if (control_) drain();
    }

    struct Seen;  // what the recorded requests showed; filled by the callback

  private:
    RecordAck(Display* control, Display* data, int xkb_opcode, const MarkerKeys& keys);
    bool watch(Window window);
    void send_marker(Window window);
    void drain();

    // What is known of a window's program.
    struct Program {
        bool refreshes = false;  // it asked for every key: it calls the refresh
        bool declined = false;   // it let a confirm pass unanswered and never refreshed
    };

    Display* control_;
    Display* data_;
    int xkb_opcode_;
    MarkerKeys keys_;
    int turn_ = 0;
    bool reserved_bound_ = false;
    unsigned long context_ = 0;  // XRecordContext
    Window watched_ = 0;
    std::map<Window, Program> programs_;
    std::unique_ptr<Seen> seen_;
};

}  // namespace x11
