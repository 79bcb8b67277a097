// The key events sent that the focused program has not yet said it took.
// Pure: what the program reported comes in as text (see text_confirm.h).
//
// A compositor drops a program that falls behind on its key events, and
// nothing in the Wayland protocols tells when a program has read them. A
// program that reports each insertion in its text box (its accessibility
// events) does tell: once it reports the text of a key, it has read every
// event sent before that key. So at most `window` events go unconfirmed, and
// keys go as fast as the program takes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

class ConfirmWindow {
  public:
    explicit ConfirmWindow(std::size_t window) : window_(window) {}

    // A key event went. `types`: the text its press puts in a text box (0:
    // none, as a release or a Shift). `unreported`: a box may take the key
    // without reporting text (Enter in a one-line box).
    void sent(char32_t types = 0, bool unreported = false);
    // The program `who` reported that it took `text`. True when that is the
    // text of keys sent: every event up to the last of them counts as read.
    // Text that matches none (another program's, a box that changed it) is
    // left aside.
    bool took(std::u32string_view text, std::string_view who);
    // The program said nothing for too long with the window full: the focus
    // may have gone to a program that does not tell. Until it confirms
    // again, confirming() is false.
    void stalled();

    // Whether the program has confirmed keys since it last stalled.
    bool confirming() const { return confirming_; }
    // How many more events may go before the program confirms more.
    std::size_t room() const;
    // Whether the program has confirmed the text of every key sent (those a
    // box may take silently aside): each of them is in its text box.
    bool all_taken() const;

  private:
    struct Pending {
        std::uint64_t through;  // events up to and including this press
        char32_t text;
        bool unreported;
    };
    // Where `text` matches the pending keys from `from` on: one past its
    // last key, or 0 where it does not.
    std::size_t match(std::size_t from, std::u32string_view text) const;

    std::size_t window_;
    std::uint64_t sent_ = 0, read_ = 0;  // events sent; events the program has read
    std::deque<Pending> pending_;        // keys with text, sent and not yet confirmed
    std::string who_;                    // the program that confirmed last
    bool confirming_ = false;
};
