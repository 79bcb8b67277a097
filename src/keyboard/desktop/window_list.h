// The compositor's list of windows (the foreign-toplevel protocol, which
// wlroots compositors offer): which window is active and its program's app
// id. It is sway's only word on a locker: while swaylock holds the seat no
// window is active. Filled in as the connection it lives on is read.
#pragma once

#include <list>
#include <string>

struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_handle_v1;

namespace wayland {

class WindowList {
  public:
    // Takes the bound manager over.
    explicit WindowList(zwlr_foreign_toplevel_manager_v1* manager);
    ~WindowList();
    WindowList(const WindowList&) = delete;
    WindowList& operator=(const WindowList&) = delete;

    // As of the events read so far (a round trip first gets the latest).
    bool any_active();
    std::string active_app();

  private:
    struct Window;
    // Windows the compositor has closed go once the reading is done with them.
    void forget_closed();
    static void on_window(void* data, zwlr_foreign_toplevel_manager_v1*,
                          zwlr_foreign_toplevel_handle_v1* handle);

    zwlr_foreign_toplevel_manager_v1* manager_;
    std::list<Window> windows_;  // a list: listeners hold pointers into it
};

}  // namespace wayland
