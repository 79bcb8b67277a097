#include "keyboard/virtual_keyboard/compositor_link.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "base/os_error.h"
#include "keyboard/desktop/compositor_keymap.h"
#include "keyboard/desktop/roundtrip.h"
#include "keyboard/desktop/window_list.h"
#include "keyboard/margins.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace wayland {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t KEYMAP_FORMAT_XKB_V1 = 1;  // WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1
constexpr std::uint32_t KEY_RELEASED = 0, KEY_PRESSED = 1;

// One file descriptor, closed when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::uint32_t now_ms() {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
            .count());
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}
void on_seat_name(void*, wl_seat*, const char*) {}
void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void on_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                  std::uint32_t) {}
void on_repeat_info(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

}  // namespace

Result<std::unique_ptr<CompositorLink>, VirtualKeyboardError> CompositorLink::connect(
    std::stop_token stop, KeymapTold told) {
    static constexpr wl_registry_listener REGISTRY_LISTENER = {on_global, on_global_remove};
    auto link = std::unique_ptr<CompositorLink>(new CompositorLink);
    link->told_ = std::move(told);
    link->display_ = wl_display_connect(nullptr);
    if (!link->display_) return fail(VirtualKeyboardError{"no Wayland compositor to type into"});
    link->registry_ = wl_display_get_registry(link->display_);
    wl_registry_add_listener(link->registry_, &REGISTRY_LISTENER, link.get());
    StopWait wait{std::move(stop)};
    if (!link->roundtrip(wait))
        return fail(VirtualKeyboardError{"the Wayland compositor did not answer"});
    if (!link->manager_)
        return fail(VirtualKeyboardError{"the compositor offers no virtual keyboard", true});
    if (!link->seat_) return fail(VirtualKeyboardError{"the compositor has no seat"});
    link->keyboard_ =
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(link->manager_, link->seat_);
    // A compositor may refuse the keyboard (a protocol error ends the
    // connection): find out now rather than at the first code.
    if (!link->roundtrip(wait))
        return fail(VirtualKeyboardError{"the compositor refused a virtual keyboard"});
    return link;
}

CompositorLink::~CompositorLink() {
    windows_.reset();
    if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
    if (seat_keyboard_) wl_keyboard_destroy(seat_keyboard_);
    if (manager_) zwp_virtual_keyboard_manager_v1_destroy(manager_);
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) {
        wl_display_flush(display_);
        wl_display_disconnect(display_);
    }
}

void CompositorLink::on_global(void* data, wl_registry* registry, std::uint32_t name,
                               const char* interface, std::uint32_t version) {
    static constexpr wl_seat_listener SEAT_LISTENER = {on_capabilities, on_seat_name};
    auto* self = static_cast<CompositorLink*>(data);
    if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0 &&
        !self->manager_) {
        self->manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0 &&
               !self->windows_) {
        self->windows_ =
            std::make_unique<WindowList>(static_cast<zwlr_foreign_toplevel_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface,
                                 std::min<std::uint32_t>(version, 3))));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_) {
        // The first seat: a desktop with several has the user's first.
        self->seat_ =
            static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        wl_seat_add_listener(self->seat_, &SEAT_LISTENER, self);
    }
}

// The seat's keyboard, for its keymap events alone (no surface of this
// connection ever has the focus). A seat may be asked for one only once it
// has a keyboard, which ours gives it.
void CompositorLink::on_capabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
    static constexpr wl_keyboard_listener KEYBOARD_LISTENER = {
        on_keymap, on_enter, on_leave, on_key, on_modifiers, on_repeat_info};
    auto* self = static_cast<CompositorLink*>(data);
    if (!(capabilities & WL_SEAT_CAPABILITY_KEYBOARD) || self->seat_keyboard_) return;
    self->seat_keyboard_ = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(self->seat_keyboard_, &KEYBOARD_LISTENER, self);
}

void CompositorLink::on_keymap(void* data, wl_keyboard*, std::uint32_t format, int fd,
                               std::uint32_t size) {
    auto* self = static_cast<CompositorLink*>(data);
    const std::optional<std::string> text = read_announced_keymap(format, fd, size);
    self->told_(text ? std::optional<std::string_view>(*text) : std::nullopt);
}

bool CompositorLink::roundtrip(StopWait& stop) {
    const bool done =
        bounded_roundtrip(display_, margins::virtual_keyboard::ROUNDTRIP_TIMEOUT, stop);
    if (!done) broken_ = broken_ || !stop.stopped();
    return done;
}

bool CompositorLink::usable() const { return !broken_ && wl_display_get_error(display_) == 0; }

std::string CompositorLink::why_not(const StopWait& stop) const {
    if (stop.stopped()) return STOPPED_CAUSE;
    if (const int error = wl_display_get_error(display_))
        return "the connection to the compositor failed: " + os_error_text(error);
    if (broken_) return "the compositor did not answer";
    return "the compositor did not take the keys";
}

std::string CompositorLink::focused_app() const {
    return windows_ ? windows_->active_app() : std::string();
}

bool CompositorLink::send_keymap(const std::string& keymap) {
    Fd fd(memfd_create("receiver-keymap", MFD_CLOEXEC));
    if (fd.fd < 0) return fail_now();
    const std::size_t size = keymap.size() + 1;  // the text and its NUL
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd.fd, keymap.c_str() + done, size - done);
        if (n <= 0) return fail_now();
        done += static_cast<std::size_t>(n);
    }
    zwp_virtual_keyboard_v1_keymap(keyboard_, KEYMAP_FORMAT_XKB_V1, fd.fd,
                                   static_cast<std::uint32_t>(size));
    return true;
}

void CompositorLink::key(std::uint32_t code, bool pressed) {
    zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), code, pressed ? KEY_PRESSED : KEY_RELEASED);
}

void CompositorLink::click(std::uint32_t code) {
    key(code, true);
    key(code, false);
}

void CompositorLink::modifiers(std::uint32_t depressed, std::uint32_t group) {
    zwp_virtual_keyboard_v1_modifiers(keyboard_, depressed, 0, 0, group);
}

bool CompositorLink::fail_now() {
    broken_ = true;
    return false;
}

}  // namespace wayland
