// The connection to a wlroots compositor for the virtual keyboard: its
// globals (the keyboard manager, the first seat, the window list), the
// virtual keyboard made on them, and the seat's keyboard, whose keymap events
// tell what the seat's keymap is now. Its requests are the keyboard's: keys,
// modifiers, keymaps, and round trips bounded against a hung compositor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/stop_wait.h"
#include "keyboard/virtual_keyboard/virtual_keyboard.h"

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_keyboard;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

namespace wayland {

class WindowList;

class CompositorLink {
  public:
    // The seat's keymap, each time the compositor tells of one: its text, or
    // nothing where it came in a form we cannot read. Called on whichever
    // thread reads the connection.
    using KeymapTold = std::function<void(std::optional<std::string_view> keymap)>;

    // Connects to the compositor of WAYLAND_DISPLAY and makes the keyboard;
    // a Stop ends the round trips that takes.
    static Result<std::unique_ptr<CompositorLink>, VirtualKeyboardError> connect(
        std::stop_token stop, KeymapTold told);
    ~CompositorLink();
    CompositorLink(const CompositorLink&) = delete;
    CompositorLink& operator=(const CompositorLink&) = delete;

    wl_display* display() const { return display_; }
    // A round trip that a Stop or a hung compositor ends early; a compositor
    // that stopped answering leaves the keyboard unusable.
    bool roundtrip(StopWait& stop);
    // False once the connection failed.
    bool usable() const;
    // Why the compositor did not take the keys: a Stop, a broken connection
    // (the system's words), or no answer.
    std::string why_not(const StopWait& stop) const;

    // The compositor's window list; none where it keeps no such list.
    WindowList* windows() const { return windows_.get(); }
    // The app id of the window that has the focus, empty if none or unknown.
    std::string focused_app() const;

    // Hands `keymap` (XKB text) to the keyboard; false with errno set when
    // it could not be written out (the keyboard is unusable then).
    bool send_keymap(const std::string& keymap);
    void key(std::uint32_t code, bool pressed);
    // A press and release of a key.
    void click(std::uint32_t code);
    void modifiers(std::uint32_t depressed, std::uint32_t group);

  private:
    CompositorLink() = default;
    bool fail_now();
    static void on_global(void* data, wl_registry* registry, std::uint32_t name,
                          const char* interface, std::uint32_t version);
    static void on_capabilities(void* data, wl_seat* seat, std::uint32_t capabilities);
    static void on_keymap(void* data, wl_keyboard*, std::uint32_t format, int fd,
                          std::uint32_t size);

    KeymapTold told_;
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    wl_keyboard* seat_keyboard_ = nullptr;
    std::unique_ptr<WindowList> windows_;
    bool broken_ = false;
};

}  // namespace wayland
