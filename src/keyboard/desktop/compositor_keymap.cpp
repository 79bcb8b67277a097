#include "keyboard/desktop/compositor_keymap.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "keyboard/desktop/roundtrip.h"
#include "keyboard/margins.h"

namespace {

using margins::compositor_keymap::ANSWER_TIMEOUT;

std::string system_default() {
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> ctx(
        xkb_context_new(XKB_CONTEXT_NO_FLAGS), xkb_context_unref);
    if (!ctx) return {};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> map(
        xkb_keymap_new_from_names(ctx.get(), nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS),
        xkb_keymap_unref);
    if (!map) return {};
    std::unique_ptr<char, decltype(&free)> text(
        xkb_keymap_get_as_string(map.get(), XKB_KEYMAP_FORMAT_TEXT_V1), free);
    return text ? std::string(text.get()) : std::string();
}

class Fixed final : public CompositorKeymap {
  public:
    explicit Fixed(std::string text) : text_(std::move(text)) {}
    const std::string& now(std::stop_token) override { return text_; }
    std::optional<bool> has_keyboard(std::stop_token) override { return std::nullopt; }
    bool wait_for_keyboard(std::chrono::steady_clock::time_point, std::stop_token) override {
        return false;
    }

  private:
    std::string text_;
};

// One connection for as long as the server runs, with a wl_keyboard that only
// ever gets keymaps: no window of ours has the focus. It is read only when
// asked; between codes nothing else arrives on it but the seat's changes.
class Followed final : public CompositorKeymap {
  public:
    Followed(wl_display* d, std::stop_token stop) : display_(d) {
        registry_ = wl_display_get_registry(d);
        static constexpr wl_registry_listener REGISTRY = {
            .global = on_global,
            .global_remove = [](void*, wl_registry*, std::uint32_t) {},
        };
        wl_registry_add_listener(registry_, &REGISTRY, this);
        // Globals, then the seat's capabilities, then the keyboard's keymap.
        StopWait wait{std::move(stop)};
        for (int i = 0; i < 3 && keymap_.empty(); ++i)
            if (!bounded_roundtrip(display_, ANSWER_TIMEOUT, wait)) break;
    }
    ~Followed() override {
        if (keyboard_) wl_keyboard_destroy(keyboard_);
        if (seat_) wl_seat_destroy(seat_);
        wl_registry_destroy(registry_);
        wl_display_disconnect(display_);
    }
    Followed(const Followed&) = delete;
    Followed& operator=(const Followed&) = delete;

    const std::string& now(std::stop_token stop) override {
        take_in(stop);
        if (!keymap_.empty()) return keymap_;
        if (fallback_.empty()) fallback_ = system_default();
        return fallback_;
    }

    std::optional<bool> has_keyboard(std::stop_token stop) override {
        take_in(stop);
        if (!seat_) return std::nullopt;
        return has_keyboard_;
    }

    bool wait_for_keyboard(std::chrono::steady_clock::time_point deadline,
                           std::stop_token stop) override {
        StopWait wait(std::move(stop));
        (void)dispatch_until(display_, deadline, wait, [this] { return has_keyboard_; });
        return has_keyboard_;
    }

  private:
    void take_in(std::stop_token stop) {
        StopWait wait(std::move(stop));
        (void)bounded_roundtrip(display_, ANSWER_TIMEOUT, wait);
    }

    static void on_global(void* data, wl_registry* registry, std::uint32_t name,
                          const char* interface, std::uint32_t version) {
        auto* self = static_cast<Followed*>(data);
        if (std::strcmp(interface, wl_seat_interface.name) != 0 || self->seat_) return;
        self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface,
                                                             std::min<std::uint32_t>(version, 5)));
        static constexpr wl_seat_listener SEAT = {
            .capabilities = on_capabilities,
            .name = [](void*, wl_seat*, const char*) {},
        };
        wl_seat_add_listener(self->seat_, &SEAT, self);
    }

    static void on_capabilities(void* data, wl_seat* seat, std::uint32_t caps) {
        auto* self = static_cast<Followed*>(data);
        self->has_keyboard_ = caps & WL_SEAT_CAPABILITY_KEYBOARD;
        if (self->has_keyboard_ && !self->keyboard_) {
            self->keyboard_ = wl_seat_get_keyboard(seat);
            static constexpr wl_keyboard_listener KEYBOARD = {
                .keymap = on_keymap,
                .enter = [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
                .leave = [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
                .key = [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t,
                          std::uint32_t) {},
                .modifiers = [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t,
                                std::uint32_t, std::uint32_t) {},
                .repeat_info = [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
            };
            wl_keyboard_add_listener(self->keyboard_, &KEYBOARD, self);
        } else if (!self->has_keyboard_ && self->keyboard_) {
            if (wl_keyboard_get_version(self->keyboard_) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
                wl_keyboard_release(self->keyboard_);
            else
                wl_keyboard_destroy(self->keyboard_);
            self->keyboard_ = nullptr;
        }
    }

    static void on_keymap(void* data, wl_keyboard*, std::uint32_t format, int fd,
                          std::uint32_t size) {
        auto* self = static_cast<Followed*>(data);
        if (auto text = read_announced_keymap(format, fd, size)) self->keymap_ = std::move(*text);
    }

    wl_display* display_;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    bool has_keyboard_ = false;
    std::string keymap_, fallback_;
};

}  // namespace

std::unique_ptr<CompositorKeymap> CompositorKeymap::follow(std::stop_token stop) {
    if (wl_display* d = wl_display_connect(nullptr))
        return std::make_unique<Followed>(d, std::move(stop));
    return fixed(system_default());
}

std::unique_ptr<CompositorKeymap> CompositorKeymap::fixed(std::string text) {
    return std::make_unique<Fixed>(std::move(text));
}

std::optional<std::string> read_announced_keymap(std::uint32_t format, int fd, std::uint32_t size) {
    std::optional<std::string> text;
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            const auto* chars = static_cast<const char*>(map);
            text.emplace(chars, strnlen(chars, size));
            munmap(map, size);
        }
    }
    if (fd >= 0) close(fd);
    return text;
}
