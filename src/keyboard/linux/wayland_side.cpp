#include "keyboard/linux/wayland_side.h"

#include <cstdlib>

#include "keyboard/portal/portal.h"
#include "keyboard/virtual_keyboard/virtual_keyboard.h"

std::shared_ptr<VirtualKeyboard> WaylandSide::keyboard(std::stop_token stop, bool ask_again) {
    {
        std::lock_guard lock(m_);
        if (kb_ && kb_->usable()) return kb_;
        if (not_offered_ && !ask_again) return nullptr;
    }
    auto made = VirtualKeyboard::connect(std::move(stop));
    std::shared_ptr<VirtualKeyboard> fresh =
        made ? std::shared_ptr<VirtualKeyboard>(std::move(made).value()) : nullptr;
    std::lock_guard lock(m_);
    not_offered_ = !made && made.error().not_offered;
    kb_ = std::move(fresh);
    return kb_;
}

std::shared_ptr<PortalKeyboard> WaylandSide::portal() {
    std::lock_guard lock(m_);
    return portal_ && portal_->open() ? portal_ : nullptr;
}

bool WaylandSide::portal_ended() {
    std::lock_guard lock(m_);
    return portal_ && !portal_->open();
}

void WaylandSide::set_portal(std::shared_ptr<PortalKeyboard> p) {
    std::lock_guard lock(m_);
    portal_ = std::move(p);
}

std::shared_ptr<WaylandSide> wayland_side() {
    static const std::shared_ptr<WaylandSide> side = [] {
        const char* w = std::getenv("WAYLAND_DISPLAY");
        return w && *w ? std::make_shared<WaylandSide>() : nullptr;
    }();
    return side;
}
