#include "keyboard/linux/routed_sink.h"

#include "keyboard/desktop/screen_lock.h"
#include "keyboard/linux/wayland_side.h"
#include "keyboard/virtual_keyboard/virtual_keyboard.h"
#include "keyboard/xtest/sink_x11.h"

namespace {

class RoutedSink final : public InputSink {
  public:
    RoutedSink(std::vector<PathEntry> paths, std::unique_ptr<XTestSink> x11,
               std::shared_ptr<WaylandSide> wayland, std::unique_ptr<ScreenLock> lock,
               std::stop_token stop)
        : paths_(std::move(paths)),
          x11_(std::move(x11)),
          wayland_(std::move(wayland)),
          lock_(std::move(lock)),
          stop_(std::move(stop)) {}

    std::optional<Refusal> check(std::span<const Keystroke> code) override {
        LinuxWays ways;
        ways.x11 = x11_.get();
        ways.lock = lock_.get();
        ways.stop = stop_;
        const Desktop desktop = facts(ways);
        const auto chosen = walk(paths_, desktop, ways.x_focus);
        if (!chosen) {
            path_.reset();
            return Refusal{chosen.error()};
        }
        path_ = chosen.value()->open(ways);
        return path_->lacks(code);
    }

    Sent send(std::span<const Keystroke> keystrokes) override {
        // Keys sent with no check() before them (a tool typing a file) are
        // routed now; the product checks every code first.
        if (!path_ && check(keystrokes)) return {0, "the focused window cannot take the keys"};
        return path_->type(keystrokes, stop_);
    }

    void begin_code() override {
        if (path_) path_->begin_code();
    }

    std::string way() const override { return path_ ? path_->way() : std::string(); }

  private:
    // What the walk decides on, asked of the desktop now; what was found to
    // type over goes into `ways`.
    Desktop facts(LinuxWays& ways) {
        ways.x_focus = x11_ ? x11_->focus() : XFocus::none;
        Desktop desktop{.x11 = x11_ != nullptr, .wayland = wayland_ != nullptr};
        // On Wayland nothing on the display shows the lock screen. On X11 a
        // locker's grab does (XFocus::grabbed), but not every locker's: one
        // that hands the screen to the greeter on another console holds no
        // grab in this session, and only the desktop's service tells.
        const ScreenLock::State lock = lock_ ? lock_->ask(stop_) : ScreenLock::State::unlocked;
        desktop.screen_locked = lock == ScreenLock::State::locked;
        desktop.lock_unknown = lock == ScreenLock::State::no_answer;
        if (!wayland_) return desktop;
        ways.keyboard = wayland_->keyboard(stop_);
        if (ways.keyboard)
            ways.users_keymap_back = [keyboard = ways.keyboard, stop = stop_] {
                return keyboard->give_back_users_keymap(stop);
            };
        // A screen locker takes the focus from every window, XWayland's
        // too (whose X focus may still name one).
        desktop.no_active_window = ways.keyboard && ways.keyboard->window_active(stop_) == false;
        // The compositor gives the keys to its focused window; which one that
        // is stays its own secret.
        if (needs_wayland_facts(desktop, ways.x_focus)) {
            desktop.virtual_keyboard = ways.keyboard != nullptr;
            if (!ways.keyboard) ways.portal = wayland_->portal();
            desktop.portal = ways.portal != nullptr;
            desktop.portal_ended = !ways.keyboard && !ways.portal && wayland_->portal_ended();
        }
        return desktop;
    }

    const std::vector<PathEntry> paths_;
    std::unique_ptr<XTestSink> x11_;
    std::shared_ptr<WaylandSide> wayland_;
    std::unique_ptr<ScreenLock> lock_;
    std::stop_token stop_;
    // The path the last check() opened, which the sends after it take.
    std::unique_ptr<TypingPath> path_;
};

}  // namespace

std::unique_ptr<InputSink> routed_sink(std::vector<PathEntry> paths, std::unique_ptr<XTestSink> x11,
                                       std::shared_ptr<WaylandSide> wayland,
                                       std::unique_ptr<ScreenLock> lock, std::stop_token stop) {
    return std::make_unique<RoutedSink>(std::move(paths), std::move(x11), std::move(wayland),
                                        std::move(lock), std::move(stop));
}
