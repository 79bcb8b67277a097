// Typing on Linux: XTest for X11 windows; for native Wayland windows a virtual
// keyboard (wlroots compositors) or the RemoteDesktop portal (GNOME, KDE),
// chosen for each code by route().
#include <cstdlib>
#include <mutex>

#include "keyboard/desktop/compositor_keymap.h"
#include "keyboard/desktop/screen_lock.h"
#include "keyboard/keyboard_output.h"
#include "keyboard/margins.h"
#include "keyboard/portal/portal.h"
#include "keyboard/route.h"
#include "keyboard/typing_path.h"
#include "keyboard/virtual_keyboard/virtual_keyboard.h"
#include "keyboard/xtest/sink_x11.h"

namespace {

using margins::linux_sink::KEYMAP_HANDED_ON;

bool wayland_session() {
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return w && *w;
}

// The Wayland ways in, shared by the sinks of successive phone connections
// (the server serves one phone at a time, so one sink types at a time).
//
// The virtual keyboard is made at Start (see system_session_starter), before
// any phone is taken: on a seat with no other keyboard, programs bind their
// keyboard only once ours appears, and keys sent before that are lost (Qt
// loses the whole first code). Not earlier: the window thread must not wait
// on a compositor that no Stop can cut short.
class WaylandSide {
  public:
    // The keyboard, made again if the compositor dropped it (a restart). A
    // compositor that does not offer one (GNOME, KDE) is asked again only
    // when `ask_again` (at Start), not for every code. The lock is not held
    // while the compositor is asked; a Stop ends the asking.
    std::shared_ptr<VirtualKeyboard> keyboard(std::stop_token stop, bool ask_again = false) {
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

    // The running portal session, if the desktop still keeps it open.
    std::shared_ptr<PortalKeyboard> portal() {
        std::lock_guard lock(m_);
        return portal_ && portal_->open() ? portal_ : nullptr;
    }
    // Whether this Start had a session that the desktop has closed since.
    bool portal_ended() {
        std::lock_guard lock(m_);
        return portal_ && !portal_->open();
    }
    void set_portal(std::shared_ptr<PortalKeyboard> p) {
        std::lock_guard lock(m_);
        portal_ = std::move(p);
    }

  private:
    std::mutex m_;
    std::shared_ptr<VirtualKeyboard> kb_;
    bool not_offered_ = false;
    std::shared_ptr<PortalKeyboard> portal_;
};

// One for the process, from the first use until exit; none off Wayland.
std::shared_ptr<WaylandSide> wayland_side() {
    static const std::shared_ptr<WaylandSide> side =
        wayland_session() ? std::make_shared<WaylandSide>() : nullptr;
    return side;
}

// The three Linux ways in as typing paths, each over the object that owns
// its connection (the X display, the compositor's, the portal session).
class XTestPath final : public TypingPath {
  public:
    explicit XTestPath(XTestSink& x11) : x11_(x11) {}
    // A program that passes keys on gets only what the active layout has.
    std::optional<Refusal> lacks(std::span<const Keystroke> code) override {
        return x11_.cannot_type(code);
    }
    // XTest's own waits end at the sink's Stop.
    Sent type(std::span<const Keystroke> keys, std::stop_token) override { return x11_.send(keys); }
    std::string way() const override { return x11_.way(); }

  private:
    XTestSink& x11_;
};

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

  private:
    std::shared_ptr<VirtualKeyboard> keyboard_;
};

class PortalPath final : public TypingPath {
  public:
    PortalPath(std::shared_ptr<PortalKeyboard> portal, ScreenLock* lock)
        : portal_(std::move(portal)), lock_(lock) {}
    // GNOME and KDE type only what the active layout has.
    std::optional<Refusal> lacks(std::span<const Keystroke> code) override {
        return portal_->cannot_type(code);
    }
    Sent type(std::span<const Keystroke> keys, std::stop_token stop) override {
        // GNOME's lock screen takes the keys the portal sends: asked again
        // in the code's pauses, as before it.
        return portal_->type(keys, stop, [this, stop]() -> std::optional<Refusal> {
            if (lock_ && lock_->ask(stop) == ScreenLock::State::locked)
                return Refusal{Refusal::Why::screen_locked};
            return std::nullopt;
        });
    }
    std::string way() const override { return portal_->way(); }

  private:
    std::shared_ptr<PortalKeyboard> portal_;
    ScreenLock* lock_;
};

class RoutedSink final : public InputSink {
  public:
    RoutedSink(std::unique_ptr<XTestSink> x11, std::shared_ptr<WaylandSide> wayland,
               std::stop_token stop)
        : x11_(std::move(x11)),
          wayland_(std::move(wayland)),
          stop_(std::move(stop)),
          lock_(ScreenLock::open()) {}

    std::optional<Refusal> check(std::span<const Keystroke> code) override {
        const XFocus x_focus = x11_ ? x11_->focus() : XFocus::none;
        Desktop desktop{.x11 = x11_ != nullptr, .wayland = wayland_ != nullptr};
        // On Wayland nothing on the display shows the lock screen. On X11 a
        // locker's grab does (XFocus::grabbed), but not every locker's: one
        // that hands the screen to the greeter on another console holds no
        // grab in this session, and only the desktop's service tells.
        const ScreenLock::State lock = lock_ ? lock_->ask(stop_) : ScreenLock::State::unlocked;
        desktop.screen_locked = lock == ScreenLock::State::locked;
        desktop.lock_unknown = lock == ScreenLock::State::no_answer;
        keyboard_ = nullptr;
        portal_ = nullptr;
        if (wayland_) {
            keyboard_ = wayland_->keyboard(stop_);
            // A screen locker takes the focus from every window, XWayland's
            // too (whose X focus may still name one).
            desktop.no_active_window = keyboard_ && keyboard_->window_active(stop_) == false;
        }
        // The compositor gives the keys to its focused window; which one that
        // is stays its own secret.
        if (needs_wayland_facts(desktop, x_focus)) {
            desktop.virtual_keyboard = keyboard_ != nullptr;
            if (!keyboard_) portal_ = wayland_->portal();
            desktop.portal = portal_ != nullptr;
            desktop.portal_ended = !keyboard_ && !portal_ && wayland_->portal_ended();
        }
        const auto path = route(desktop, x_focus);
        if (!path) {
            path_.reset();
            return Refusal{path.error()};
        }
        path_ = path_for(path.value());
        if (path.value() == KeyPath::xtest && x_focus == XFocus::passes_keys_on && keyboard_) {
            // XWayland's keymap is the seat's: after codes typed on keys of
            // our own, the user's keys go back before any key is planned.
            const std::uint64_t seen = x11_->keymap_notices();
            if (keyboard_->give_back_users_keymap(stop_))
                (void)x11_->await_keymap_notice(seen, KEYMAP_HANDED_ON);
        }
        return path_->lacks(code);
    }

    Sent send(std::span<const Keystroke> keystrokes) override {
        // Keys sent with no check() before them (a tool typing a file) are
        // routed now; the product checks every code first.
        if (!path_ && check(keystrokes)) return {0, "the focused window cannot take the keys"};
        return path_->type(keystrokes, stop_);
    }

    void begin_code() override {
        if (x11_) x11_->begin_code();
        if (keyboard_) keyboard_->begin_code();
        if (portal_) portal_->begin_code();
    }

    std::string way() const override { return path_ ? path_->way() : std::string(); }

  private:
    // The one place a route becomes its path.
    std::unique_ptr<TypingPath> path_for(KeyPath way) {
        switch (way) {
            case KeyPath::xtest:
                return std::make_unique<XTestPath>(*x11_);
            case KeyPath::virtual_keyboard:
                return std::make_unique<VirtualKeyboardPath>(keyboard_);
            case KeyPath::portal:
                break;
        }
        return std::make_unique<PortalPath>(portal_, lock_.get());
    }

    std::unique_ptr<XTestSink> x11_;
    std::shared_ptr<WaylandSide> wayland_;
    std::stop_token stop_;
    std::unique_ptr<ScreenLock> lock_;
    // The path the last check() found, which the sends after it take.
    std::unique_ptr<TypingPath> path_;
    std::shared_ptr<VirtualKeyboard> keyboard_;
    std::shared_ptr<PortalKeyboard> portal_;
};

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
        return std::unique_ptr<InputSink>(new RoutedSink(std::move(x), wayland, stop));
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
