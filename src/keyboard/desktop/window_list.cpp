#include "keyboard/desktop/window_list.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstdint>

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace wayland {

struct WindowList::Window {
    zwlr_foreign_toplevel_handle_v1* handle = nullptr;
    std::string app_id, pending_app_id;
    bool activated = false, pending_activated = false, closed = false;

    static void on_app_id(void* data, zwlr_foreign_toplevel_handle_v1*, const char* id) {
        static_cast<Window*>(data)->pending_app_id = id ? id : "";
    }
    static void on_state(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
        auto* w = static_cast<Window*>(data);
        w->pending_activated = false;
        const auto* s = static_cast<const std::uint32_t*>(states->data);
        for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i)
            if (s[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED)
                w->pending_activated = true;
    }
    // A window's state holds once the compositor says it is complete.
    static void on_done(void* data, zwlr_foreign_toplevel_handle_v1*) {
        auto* w = static_cast<Window*>(data);
        w->app_id = w->pending_app_id;
        w->activated = w->pending_activated;
    }
    static void on_closed(void* data, zwlr_foreign_toplevel_handle_v1*) {
        auto* w = static_cast<Window*>(data);
        w->activated = false;
        w->closed = true;
    }
    static void on_title(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
    static void on_output(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    static void on_parent(void*, zwlr_foreign_toplevel_handle_v1*,
                          zwlr_foreign_toplevel_handle_v1*) {}
    static constexpr zwlr_foreign_toplevel_handle_v1_listener LISTENER = {
        on_title, on_app_id, on_output, on_output, on_state, on_done, on_closed, on_parent};
};

WindowList::WindowList(zwlr_foreign_toplevel_manager_v1* manager) : manager_(manager) {
    static constexpr zwlr_foreign_toplevel_manager_v1_listener LISTENER = {
        on_window, [](void*, zwlr_foreign_toplevel_manager_v1*) {}};
    zwlr_foreign_toplevel_manager_v1_add_listener(manager_, &LISTENER, this);
}

WindowList::~WindowList() {
    for (auto& w : windows_) zwlr_foreign_toplevel_handle_v1_destroy(w.handle);
    zwlr_foreign_toplevel_manager_v1_destroy(manager_);
}

void WindowList::on_window(void* data, zwlr_foreign_toplevel_manager_v1*,
                           zwlr_foreign_toplevel_handle_v1* handle) {
    auto* self = static_cast<WindowList*>(data);
    self->windows_.emplace_back().handle = handle;
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &Window::LISTENER, &self->windows_.back());
}

void WindowList::forget_closed() {
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (it->closed) {
            zwlr_foreign_toplevel_handle_v1_destroy(it->handle);
            it = windows_.erase(it);
        } else {
            ++it;
        }
    }
}

bool WindowList::any_active() {
    forget_closed();
    return std::any_of(windows_.begin(), windows_.end(),
                       [](const Window& w) { return w.activated; });
}

std::string WindowList::active_app() {
    forget_closed();
    for (const auto& w : windows_)
        if (w.activated) return w.app_id;
    return {};
}

}  // namespace wayland
