#include "keyboard/virtual_keyboard/virtual_keyboard_path.h"

#include "keyboard/virtual_keyboard/virtual_keyboard.h"

namespace {

class VirtualKeyboardPath final : public TypingPath {
  public:
    explicit VirtualKeyboardPath(std::shared_ptr<VirtualKeyboard> keyboard)
        : keyboard_(std::move(keyboard)) {}
    std::optional<Refusal> lacks(std::span<const Keystroke> code) override {
        return keyboard_->cannot_type(code);
    }
    Sent type(std::span<const Keystroke> keys, std::stop_token stop) override {
        return keyboard_->type(keys, std::move(stop));
    }
    std::string way() const override { return keyboard_->way(); }
    void begin_code() override { keyboard_->begin_code(); }

  private:
    std::shared_ptr<VirtualKeyboard> keyboard_;
};

// Where the compositor offers one, it types into every native window.
Reach reaches(const Desktop& d, XFocus) {
    return d.wayland && d.virtual_keyboard ? Reach::takes() : Reach::passes();
}

std::unique_ptr<TypingPath> open(LinuxWays& ways) {
    return std::make_unique<VirtualKeyboardPath>(ways.keyboard);
}

}  // namespace

PathEntry virtual_keyboard_path() { return {"virtual keyboard", reaches, open}; }
