// Every fixed wait, timeout and budget of the typing paths, in one place.
// Each stands in for a signal that is not there (and says why), or bounds a
// wait for a signal that is (and says what the bound protects against).
// Their values were measured where a comment gives figures; change one only
// with the measurement beside it. Counting budgets (presses, events) are
// numbers; every time is a std::chrono duration.
#pragma once

#include <chrono>
#include <cstddef>

namespace margins {

using namespace std::chrono_literals;

// X11: waiting for a program to take a changed keyboard map (x11/record_ack.cpp).
namespace x11_record {
// A marker still unanswered once the program has fetched anything since it
// was sent goes again after this, doubled each time up to the most: each one
// is a few more events for a program that may be behind already. No signal:
// a program that missed the marker (it fetched the map before the marker's
// change arrived) never answers it.
inline constexpr auto FIRST_GAP = 2ms;
inline constexpr auto MOST_GAP = 500ms;
// A marker that nothing follows (the program took it before the change
// arrived and has no key to look up) goes again after this.
inline constexpr auto QUIET_RESEND = 250ms;
// How long a program is waited for: one seen to call the refresh may be
// slow with a long code; one not seen to, only briefly, and not again once
// it has let a confirm pass. Bounds the wait for the program's fetch: a hung
// program must not hold the keys for good.
inline constexpr auto PATIENCE_REFRESHING = 30s;
inline constexpr auto PATIENCE_UNKNOWN = 3s;
}  // namespace x11_record

// X11: waiting for the focused window to have read a re-bound key (x11/target_ack.*).
namespace x11_target {
// A target that has not answered a ping by then is taken for one that never
// does: bounds the wait for _NET_WM_PING's answer.
inline constexpr auto PING_TIMEOUT = std::chrono::seconds(5);
// The least wait for a target that answers no ping; grows with the slowest
// round trip seen on the display. A guess, not an answer (such a target
// tells nothing when it has read a press): 100 ms let xterm read a press
// after its keycode had been re-bound in about one run in five of 50
// generated lines with two typing tests and `stress-ng --cpu 4` sharing two
// cores (xterm reloads the whole map for every change); 250 ms passed.
inline constexpr auto FALLBACK_WAIT = 250ms;
inline constexpr auto FALLBACK_WAIT_MAX = 2000ms;
inline constexpr int FALLBACK_RTT_FACTOR = 20;
}  // namespace x11_target

// X11: what is known of the focused window (x11/focus_reader.*).
namespace x11_focus {
// A window's owner and class do not change under it; a window of the same
// number could be another's only after its own was destroyed and its program
// gone, which takes longer than this. Saves the round trips of asking again
// for every code; no event says "the same window, another program".
inline constexpr auto KNOWN_FOR = std::chrono::seconds(1);
}  // namespace x11_focus

// X11: the XTest sink (x11/sink_x11.cpp).
namespace x11_sink {
// Stop and exit are looked at every so many key presses while typing (a
// count, not a time: XTest takes presses without an answer to wait on).
inline constexpr std::size_t PRESSES_PER_CHECK = 16;
// A batch this soon after the one before continues it (a code's Enter): the
// receiver sends a code and its Enter as two batches and says nothing of
// which belong together.
inline constexpr auto NEXT_BATCH = 2ms;
}  // namespace x11_sink

// X11: the display's end (x11/display_errors.cpp).
namespace x11_display {
// How long the log's writer may take to put out the lines before the last
// one; a stream that takes nothing does not keep the process. The writer
// tells nobody when it is done, and the process is ending anyway.
inline constexpr std::chrono::milliseconds LAST_LINE_WAIT{250};
}  // namespace x11_display

// X11: keeping the window manager up with the map changes (x11/window_manager_pace.cpp).
namespace x11_window_manager {
// A window manager is waited for while it runs (until its check window's
// DestroyNotify: the window goes with its connection), however slow a loaded
// machine makes it; one that runs but has not answered for this long
// (stopped, or hung) is not waited for again until it answers.
inline constexpr auto WM_PATIENCE = 30000ms;
}  // namespace x11_window_manager

// Wayland and the portal: pauses for an input method (IBus) (wayland/input_method_pace.cpp).
namespace input_method {
// IBus answers the Shell within this on an idle machine with a wide margin;
// a starved one stretches it (beside stress-ng on 2 cores a pause of 80 ms
// let 7 of 45 codes through with a wrong level, and 150 ms 1 of 180), by the
// share of time the system's tasks wait for a processor, and as its slowest
// answer to us stretches too. Only where IBus's answers cannot be seen.
inline constexpr std::chrono::milliseconds SETTLE_FLOOR{120};
inline constexpr int SETTLE_PER_SLOWEST_CALL = 4;
inline constexpr double SETTLE_PER_PRESSURE =
    5.0;  // the floor this many times over at full pressure
// IBus answers a key in well under a millisecond idle and in tens beside
// load; one that has not answered in this is stuck (its engine hangs), and
// the code goes on rather than hang with it.
inline constexpr std::chrono::seconds ANSWER_BOUND{2};
// IBus takes our match rules as fast as it answers keys.
inline constexpr std::chrono::seconds LISTEN_BOUND{1};
// A bus that could not be reached is tried again after this, not before
// every code: a daemon that does not answer would cost each code a second.
inline constexpr std::chrono::seconds RETRY_AFTER{10};
}  // namespace input_method

// Wayland: IBus's own bus (wayland/ibus_watch.cpp).
namespace ibus {
// A call on IBus's own bus (Hello, the match rules) that has no answer by
// then is taken for a hung daemon: bounds the wait for the reply.
inline constexpr std::chrono::microseconds CALL_TIMEOUT = 1s;
}  // namespace ibus

// Wayland: the accessibility bus that confirms text (wayland/text_confirm.cpp).
namespace text_confirm {
// A call to the accessibility bus without an answer by then is taken for a
// hung registry: bounds the wait for the reply.
inline constexpr std::chrono::microseconds CALL_TIMEOUT = 2s;
}  // namespace text_confirm

// Wayland and the portal: a pace for a program that falls behind (wayland/key_pace.cpp).
namespace portal_pace {
// The pace of key events where the program does not tell, in presses (a
// press and its release: one; a level's key held or let go: half). A program
// that falls behind on its keys is dropped by the compositor once it holds no more for
// it, and through the portal each event reaches the program on its own; no
// signal says the program has read them. Measured on KWin 5.27 with a GTK 3
// window, 1,000 codes of a shift's mix on two cores: with no pace (bursts at
// 820 presses a second) the window was dropped after about 580 codes in 2
// runs of 2; at 400 a second after 729; at 250 it held idle but was dropped
// beside `stress-ng --cpu 4`; at 150 it held idle and beside that load.
inline constexpr double PACE_CAPACITY = 20, PACE_PER_SECOND = 150, PACE_CHUNK = 10;
// Events a program that confirms may have unread: a key press and its release
// are about 50 bytes of the compositor's, which drops a program once about
// 200 KB wait for it, so this is far inside; and wide enough that a program
// answering within 100 ms still takes several hundred keys a second. Mutter
// 43 (libwayland 1.21) drops one sooner: a stopped GTK 3 window kept its
// connection with 336 key events unread and lost it with 700, so this is
// still inside by more than twice.
inline constexpr std::size_t WINDOW_EVENTS = 128;
// A program that confirmed and then says nothing this long with the window
// full may have lost the focus to one that does not tell (the rest go at the
// pace), or is starved: then the pace is what held beside load (on KWin; on
// GNOME the same pace held a GTK 3 window over 300 codes). Bounds the
// wait for its confirmation.
inline constexpr auto STALL = std::chrono::milliseconds(500);
}  // namespace portal_pace

// Wayland: the screen lock's services (wayland/screen_lock.cpp).
namespace screen_lock {
// GetActive answers at once from the desktop's own state; past this the
// service is taken for hung, and the code is not typed on a guess.
inline constexpr auto ANSWER_TIMEOUT = 1s;
}  // namespace screen_lock

// The remote-desktop portal (wayland/portal.cpp).
namespace portal {
// The portal answers each call at once (consent comes later, as a signal,
// and a Stop ends that wait): a portal that does not is not waited for
// longer than this, so that Stop and exit stay quick.
inline constexpr std::chrono::microseconds CALL_TIMEOUT = 2s;
// A desktop without a keyboard makes one on the first key: the seat's
// capabilities event says so (waited on, up to this bound against a
// compositor that never tells); programs then see it appear and ask for their
// keys, which takes them a moment of their own that nothing announces.
inline constexpr auto KEYBOARD_APPEARS = std::chrono::seconds(2);
inline constexpr std::chrono::milliseconds PROGRAMS_TAKE_KEYBOARD{300};
}  // namespace portal

// Wayland: the seat's keymap as the compositor hands it on (wayland/compositor_keymap.cpp).
namespace compositor_keymap {
// A compositor that does not answer a round trip by then is left alone:
// bounds the wait for its answer.
inline constexpr std::chrono::milliseconds ANSWER_TIMEOUT{2000};
}  // namespace compositor_keymap

// Wayland: the virtual keyboard (wayland/virtual_keyboard.cpp).
namespace virtual_keyboard {
// A compositor that has not answered a round trip by then is taken for hung.
inline constexpr std::chrono::milliseconds ROUNDTRIP_TIMEOUT = 5s;
// How fast keys go is what the programs take: every CHECK_EVERY presses the
// compositor's sockets are looked at (wayland::ClientBacklog), and while one
// is more than FULL_ENOUGH queued unread the keys wait for it to be read. A
// compositor on libwayland 1.21 drops a program whose socket is full, and a
// quarter of it is still a thousand presses ahead of the program.
inline constexpr double CHECK_EVERY = 64, FULL_ENOUGH = 0.25;
// A program that reads nothing for this long is left behind: the wait ends
// (and the next check waits again), so that a hung program slows the keys to
// a trickle and never holds them up for good.
inline constexpr std::chrono::milliseconds LONGEST_WAIT = 2s;
// The kernel tells nobody when a peer reads its socket: the queues are looked
// at again after a sleep that doubles from the first to the longest, as long
// as a program compiling a keymap takes.
inline constexpr auto FIRST_LOOK = 1ms;
inline constexpr auto LONGEST_LOOK = 16ms;
// Where the sockets cannot be read (a compositor whose descriptors we may not
// list), the pace is a budget (wayland::Pacer), in presses: 1,500 at once is
// about 70 KB of events, a third of what the compositor holds for a client;
// 400 a second is what a GTK 3 window took in with `stress-ng --cpu 8` on two
// cores. A new keymap is charged what it measurably costs: the user's "us"
// keymap with the kept extras (70 KB) took programs' libxkbcommon 2 ms to
// compile idle and 17 ms on average, 58 ms at most, on two cores beside
// `stress-ng --cpu 4`; XWayland's compiler 70 ms; a GTK 3 window read the
// keys behind it at most 74 ms after it came (`shift_bench.py … keymaps`).
// So 40 presses, a tenth of a second. Nothing in the protocols says that a
// program has compiled its keymap (a round trip only says the compositor has
// sent it); with the sockets readable the charge is what the programs take:
// one that has read the keys behind a keymap has compiled it.
inline constexpr double PACE_CAPACITY = 1500, PACE_PER_SECOND = 400, KEYMAP_COST = 40;
// A modifiers event is one event where a press is two.
inline constexpr double MODIFIERS_COST = 0.5;
// Beyond the budget keys go in groups of 40 (a tenth of a second's worth).
inline constexpr double PACE_CHUNK = 40;
}  // namespace virtual_keyboard

// Linux: opening the way for a window (xtest/xtest_path.cpp).
namespace path_opening {
// How long XWayland may take to tell of the keymap the seat handed it: its
// keymap notice is waited for, up to this against one that never comes.
inline constexpr std::chrono::milliseconds KEYMAP_HANDED_ON{2000};
}  // namespace path_opening

// Windows: the SendInput sink (windows/sink_win32.cpp).
namespace windows_sink {
// Whether a window's input method is open is asked of its IME window; a hung
// program answers nothing (SendMessageTimeout's bound): its IME counts as
// closed, and its keys wait in its queue anyway.
inline constexpr std::chrono::milliseconds IME_ANSWER{200};
}  // namespace windows_sink

}  // namespace margins
