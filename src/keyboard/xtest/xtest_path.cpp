#include "keyboard/xtest/xtest_path.h"

#include "keyboard/margins.h"
#include "keyboard/xtest/sink_x11.h"

namespace {

class XTestPath final : public TypingPath {
  public:
    explicit XTestPath(XTestSink& x11) : x11_(x11) {}
    // A program that passes keys on gets only what the active layout has.
    std::optional<Refusal> lacks(std::span<const Keystroke> code) override {
        return x11_.cannot_type(code);
    }
    // XTest's own waits end at the sink's Stop.
    Sent type(std::span<const Keystroke> keys, std::stop_token) override { return x11_.send(keys); }
    std::string way() const override { return x11_.way(); }
    void begin_code() override { x11_.begin_code(); }

  private:
    XTestSink& x11_;
};

Reach reaches(const Desktop& d, XFocus x_focus) {
    if (!x_focus_decides(d, x_focus)) return Reach::passes();
    switch (x_focus) {
        case XFocus::own_window:
            return Reach::refuses(Refusal::Why::own_window);
        case XFocus::other_window:
        case XFocus::passes_keys_on:  // on the layout's keys: the sink's business
            return Reach::takes();
        case XFocus::grabbed:
            return Reach::refuses(Refusal::Why::keyboard_grabbed);
        case XFocus::none:
            break;
    }
    return Reach::passes();
}

std::unique_ptr<TypingPath> open(LinuxWays& ways) {
    if (ways.x_focus == XFocus::passes_keys_on && ways.users_keymap_back) {
        // After codes typed on keys of our own, the user's keys go back
        // before any key is planned: the program passes on key numbers.
        const std::uint64_t seen = ways.x11->keymap_notices();
        if (ways.users_keymap_back())
            (void)ways.x11->await_keymap_notice(seen, margins::path_opening::KEYMAP_HANDED_ON);
    }
    return std::make_unique<XTestPath>(*ways.x11);
}

}  // namespace

PathEntry xtest_path() { return {"xtest", reaches, open}; }
