#include "keyboard/portal/portal_path.h"

#include "keyboard/desktop/screen_lock.h"
#include "keyboard/portal/portal.h"

namespace {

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
    void begin_code() override { portal_->begin_code(); }

  private:
    std::shared_ptr<PortalKeyboard> portal_;
    ScreenLock* lock_;
};

Reach reaches(const Desktop& d, XFocus) {
    if (!d.wayland) return Reach::passes();
    if (d.portal) return Reach::takes();
    // The desktop closed this Start's session: the user is told that a new
    // Start asks again.
    if (d.portal_ended) return Reach::refuses(Refusal::Why::permission_ended);
    return Reach::passes();
}

std::unique_ptr<TypingPath> open(LinuxWays& ways) {
    return std::make_unique<PortalPath>(ways.portal, ways.lock);
}

}  // namespace

PathEntry portal_path() { return {"portal", reaches, open}; }
