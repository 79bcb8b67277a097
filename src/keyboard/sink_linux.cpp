// Typing on Linux: XTest for X11 windows, a Wayland virtual keyboard for native
// Wayland windows, chosen for each code by route().
#include <cstdlib>
#include <mutex>

#include "keyboard/route.h"
#include "keyboard/wayland/virtual_keyboard.h"
#include "keyboard/x11/sink_x11.h"

namespace {

bool wayland_session() {
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return w && *w;
}

// The one virtual keyboard of the receiver's lifetime, shared by the sinks of
// successive phone connections (the server serves one phone at a time, so
// one sink uses it at a time).
class WaylandSide {
  public:
    // Made at once: on a seat with no other keyboard, programs bind their
    // keyboard only once ours appears, and keys sent before that are lost
    // (Qt loses the whole first code), so it must exist before the first code.
    WaylandSide() { (void)keyboard(); }

    // The keyboard, made again if the compositor dropped it (a restart).
    std::shared_ptr<VirtualKeyboard> keyboard() {
        std::lock_guard lock(m_);
        if (!kb_ || !kb_->usable()) {
            auto made = VirtualKeyboard::connect();
            kb_ = made ? std::shared_ptr<VirtualKeyboard>(std::move(made).value()) : nullptr;
        }
        return kb_;
    }

  private:
    std::mutex m_;
    std::shared_ptr<VirtualKeyboard> kb_;
};

class RoutedSink final : public InputSink {
  public:
    RoutedSink(std::unique_ptr<InputSink> x11, std::shared_ptr<WaylandSide> wayland, StopCheck stop)
        : x11_(std::move(x11)), wayland_(std::move(wayland)), stop_(std::move(stop)) {}

    FocusFacts focus() override {
        const FocusFacts x_focus = x11_ ? x11_->focus() : FocusFacts{};
        Desktop desktop{.x11 = x11_ != nullptr, .wayland = wayland_ != nullptr};
        keyboard_ = nullptr;
        if (desktop.wayland && !(desktop.x11 && x_focus.window)) {
            keyboard_ = wayland_->keyboard();
            desktop.virtual_keyboard = keyboard_ != nullptr;
        }
        path_ = route(desktop, x_focus);
        switch (path_) {
            case KeyPath::xtest:
                return x_focus;
            case KeyPath::virtual_keyboard:
            case KeyPath::portal:
                // The compositor gives the keys to its focused window; which
                // one that is stays its own secret.
                return {.window = true};
            case KeyPath::none:
                break;
        }
        return {.window = true, .no_way_in = true};
    }

    std::size_t send(std::span<const Keystroke> keystrokes) override {
        switch (path_) {
            case KeyPath::xtest:
                return x11_->send(keystrokes);
            case KeyPath::virtual_keyboard:
                return keyboard_ ? keyboard_->type(keystrokes, stop_) : 0;
            case KeyPath::portal:
            case KeyPath::none:
                break;
        }
        return 0;
    }

  private:
    std::unique_ptr<InputSink> x11_;
    std::shared_ptr<WaylandSide> wayland_;
    StopCheck stop_;
    KeyPath path_ = KeyPath::xtest;
    std::shared_ptr<VirtualKeyboard> keyboard_;
};

}  // namespace

SinkOpener system_sink_opener() {
    SinkOpener x11 = x11_sink_opener();
    std::shared_ptr<WaylandSide> wayland;
    if (wayland_session()) wayland = std::make_shared<WaylandSide>();
    return
        [x11, wayland](const StopCheck& stop) -> Result<std::unique_ptr<InputSink>, std::string> {
            auto opened = x11(stop);
            if (!opened && !wayland) return fail(opened.error());
            std::unique_ptr<InputSink> x = opened ? std::move(opened).value() : nullptr;
            return std::unique_ptr<InputSink>(new RoutedSink(std::move(x), wayland, stop));
        };
}
