// Typing on Linux: XTest for X11 windows; for native Wayland windows a virtual
// keyboard (wlroots compositors) or the RemoteDesktop portal (GNOME, KDE),
// walked for each code by the routed sink.
#include "keyboard/desktop/compositor_keymap.h"
#include "keyboard/desktop/screen_lock.h"
#include "keyboard/keyboard_output.h"
#include "keyboard/linux/routed_sink.h"
#include "keyboard/linux/wayland_side.h"
#include "keyboard/portal/portal.h"
#include "keyboard/route.h"
#include "keyboard/virtual_keyboard/virtual_keyboard.h"
#include "keyboard/xtest/sink_x11.h"

namespace {

// Ends the portal session when the server stops: made once, in place, and never
// copied (a copy's end would end the session that the Start just got).
class PortalSession {
  public:
    explicit PortalSession(std::shared_ptr<WaylandSide> side) : side_(std::move(side)) {}
    PortalSession(const PortalSession&) = delete;
    PortalSession& operator=(const PortalSession&) = delete;
    ~PortalSession() { side_->set_portal(nullptr); }

  private:
    std::shared_ptr<WaylandSide> side_;
};

}  // namespace

SinkOpener system_sink_opener() {
    XTestOpener x11 = x11_sink_opener();
    std::shared_ptr<WaylandSide> wayland = wayland_side();
    return [x11, wayland](std::stop_token stop) -> Result<std::unique_ptr<InputSink>, std::string> {
        auto opened = x11(stop);
        if (!opened && !wayland) return fail(opened.error());
        std::unique_ptr<XTestSink> x = opened ? std::move(opened).value() : nullptr;
        return routed_sink(route(), std::move(x), wayland, ScreenLock::open(), stop);
    };
}

SessionStarter system_session_starter() {
    return [](std::stop_token stop,
              const AskingDesktop& asking) -> Result<KeyboardSession, KeyboardError> {
        const auto side = wayland_side();
        // Asked for only where nothing else reaches native windows, when the
        // user presses Start: the desktop's consent dialog then comes at a
        // moment the user expects.
        if (!side || side->keyboard(stop, true)) return KeyboardSession{};
        if (asking) asking();
        auto started = PortalKeyboard::start(stop, CompositorKeymap::follow(stop));
        if (!started) {
            const PortalError& e = started.error();
            switch (e.kind) {
                case PortalFailure::missing:  // codes for native windows say so
                case PortalFailure::stopped:
                    return KeyboardSession{};
                case PortalFailure::denied:
                    return fail(KeyboardError{KeyboardErrorKind::not_allowed, e.message});
                case PortalFailure::failed:
                    break;
            }
            return fail(KeyboardError{KeyboardErrorKind::unavailable, e.message});
        }
        side->set_portal(std::shared_ptr<PortalKeyboard>(std::move(started).value()));
        return KeyboardSession(std::make_shared<PortalSession>(side));
    };
}
