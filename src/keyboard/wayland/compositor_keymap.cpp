#include "keyboard/wayland/compositor_keymap.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "keyboard/wayland/roundtrip.h"

namespace {

// A compositor that does not answer by then is left alone.
constexpr std::chrono::milliseconds ANSWER_TIMEOUT{2000};

struct Reader {
    wl_seat* seat = nullptr;
    wl_keyboard* keyboard = nullptr;
    std::string keymap;
    bool has_keyboard = false;
};

void on_keymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
    auto* r = static_cast<Reader*>(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            r->keymap.assign(static_cast<const char*>(map),
                             strnlen(static_cast<const char*>(map), size));
            munmap(map, size);
        }
    }
    close(fd);
}
void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void on_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                  std::uint32_t) {}
void on_repeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
constexpr wl_keyboard_listener KEYBOARD_LISTENER = {on_keymap, on_enter,     on_leave,
                                                    on_key,    on_modifiers, on_repeat};

void on_capabilities(void* data, wl_seat* seat, std::uint32_t caps) {
    auto* r = static_cast<Reader*>(data);
    r->has_keyboard = caps & WL_SEAT_CAPABILITY_KEYBOARD;
    if (r->has_keyboard && !r->keyboard) {
        r->keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(r->keyboard, &KEYBOARD_LISTENER, r);
    }
}
void on_name(void*, wl_seat*, const char*) {}
constexpr wl_seat_listener SEAT_LISTENER = {on_capabilities, on_name};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t version) {
    auto* r = static_cast<Reader*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !r->seat) {
        r->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface,
                                                         std::min<std::uint32_t>(version, 5)));
        wl_seat_add_listener(r->seat, &SEAT_LISTENER, r);
    }
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener REGISTRY_LISTENER = {on_global, on_global_remove};

std::string from_compositor() {
    wl_display* d = wl_display_connect(nullptr);
    if (!d) return {};
    Reader r;
    wl_registry* registry = wl_display_get_registry(d);
    wl_registry_add_listener(registry, &REGISTRY_LISTENER, &r);
    // Globals, then the seat's capabilities, then the keyboard's keymap.
    StopWait no_stop{std::stop_token{}};
    for (int i = 0; i < 3 && r.keymap.empty(); ++i)
        if (!bounded_roundtrip(d, ANSWER_TIMEOUT, no_stop)) break;
    if (r.keyboard) wl_keyboard_destroy(r.keyboard);
    if (r.seat) wl_seat_destroy(r.seat);
    wl_registry_destroy(registry);
    wl_display_disconnect(d);
    return r.keymap;
}

// Null names make xkbcommon fall back on its environment variables and built-in defaults. A
// failure at any of the three steps gives an empty string, which callers take as no keymap.
std::string system_default() {
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> ctx(
        xkb_context_new(XKB_CONTEXT_NO_FLAGS), xkb_context_unref);
    if (!ctx) return {};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> map(
        xkb_keymap_new_from_names(ctx.get(), nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS),
        xkb_keymap_unref);
    if (!map) return {};
    // xkbcommon hands over a string from malloc, so it goes back through free rather than an unref
    // call.
    std::unique_ptr<char, decltype(&free)> text(
        xkb_keymap_get_as_string(map.get(), XKB_KEYMAP_FORMAT_TEXT_V1), free);
    return text ? std::string(text.get()) : std::string();
}

}  // namespace

std::string compositor_keymap() {
    std::string keymap = from_compositor();
    return keymap.empty() ? system_default() : keymap;
}
