// Which keymap the virtual keyboard holds and which it is handed next, apart
// from any I/O. The keyboard holds either a keymap of our own (characters on
// text keys) or the user's own with extras on its empty keycodes; what it
// holds still counts only while the seat's last word on the keymap is that
// one: a compositor that reloads its configuration replaces it, and any change
// of the active keyboard or of its keymap is told to every client of the seat.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keyboard/input_sink.h"
#include "keyboard/layout/keymap_plan.h"
#include "keyboard/layout/user_layout.h"

namespace wayland {

class HandedKeymaps {
  public:
    using Layout = std::shared_ptr<const UserLayout>;

    // The seat told of its keymap (nothing: one we cannot read). Any keymap
    // but the last one handed over and ours is the user's: a keyboard of
    // theirs typed, or its layout changed.
    void seat_told(std::optional<std::string_view> keymap);
    // The user's keymap as the seat last told of it; none before it did.
    const Layout& user_layout() const { return user_layout_; }
    // Whether one has been handed over: keys may be sent.
    bool has_keymap() const { return has_keymap_; }

    // Whether the last one handed over was `layout`'s own (with extras).
    bool holds_user(const Layout& layout) const {
        return uploaded_layout_ && uploaded_layout_ == layout;
    }
    // Whether `keystrokes` go on the user's keymap (`layout`) rather than on
    // keymaps of our own, for a program that reads keys as `reader` does.
    bool types_on_user_layout(std::span<const Keystroke> keystrokes, Reader reader,
                              const Layout& layout) const;
    // The extras the keyboard still holds, for a plan on the user's keymap or
    // on ours: none when the seat's last keymap was not the one handed over,
    // or was of the other kind, or for another layout.
    std::span<const char32_t> held_for(bool on_user_layout, const Layout& layout) const;
    // Whether `stretch` needs a keymap handed over first. Tab and Enter alone
    // need none once the keyboard has one (no key may come before a keymap).
    // A compositor that reloads its configuration gives the keyboard the
    // user's keymap, on which the user's keys still type.
    bool needs_keymap(const Stretch& stretch, bool on_user_layout, const Layout& layout) const;
    // The keymap to hand over for `stretch`.
    static std::string keymap_for(const Stretch& stretch, bool on_user_layout,
                                  const Layout& layout);
    // A keymap was handed over: ours with `chars`, or (with `users`) the
    // user's with `chars` as extras. It counts once the seat tells of it.
    void handed(std::span<const char32_t> chars, Layout users);
    // Whether the user's own keymap, with no extras, should go back on the
    // seat: the seat's keymap is one of ours (or the user's with extras).
    bool gives_back(const Layout& layout) const;

  private:
    bool has_keymap_ = false;
    std::vector<char32_t> held_;  // the characters of the last one handed over
    // The layout of the last one handed over, where it was the user's keymap
    // with `held_` as extras; none where it was ours.
    Layout uploaded_layout_;
    // The seat's keymap before ours (the user's keyboard's), once told of.
    Layout user_layout_;
    // The seat's last keymap event was the last one handed over: the
    // keyboard still has it.
    bool keymap_ours_ = false;
};

}  // namespace wayland
