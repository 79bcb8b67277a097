#include "keyboard/route.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "keyboard/keyboard_output.h"
#include "keyboard/linux/routed_sink.h"

TEST(Route, EachCodeGoesTheWayThatReachesTheFocusedWindowOrIsRefused) {
    using Why = Refusal::Why;
    // The path by its name, or the refusal.
    using Decision = std::variant<std::string_view, Why>;
    const std::string_view xtest = "xtest", virtual_keyboard = "virtual keyboard",
                           portal = "portal";
    const XFocus other = XFocus::other_window, own = XFocus::own_window, none = XFocus::none,
                 grabbed = XFocus::grabbed, passes_on = XFocus::passes_keys_on;
    const struct {
        Desktop desktop;
        XFocus x_focus;
        Decision decision;
    } cases[] = {
        // X11 sessions: XTest into another program's window, never ours or none.
        {{.x11 = true}, other, xtest},
        {{.x11 = true}, own, Why::own_window},
        {{.x11 = true}, none, Why::no_window},
        {{}, none, Why::no_way_in},
        // Wayland with an X11 window focused: XTest through XWayland.
        {{.x11 = true, .wayland = true, .virtual_keyboard = true}, other, xtest},
        {{.x11 = true, .wayland = true, .portal = true}, other, xtest},
        {{.x11 = true, .wayland = true, .portal = true}, own, Why::own_window},
        // Wayland with a native window focused.
        {{.x11 = true, .wayland = true, .virtual_keyboard = true}, none, virtual_keyboard},
        {{.x11 = true, .wayland = true, .virtual_keyboard = true, .portal = true},
         none,
         virtual_keyboard},
        {{.x11 = true, .wayland = true, .portal = true}, none, portal},
        {{.x11 = true, .wayland = true}, none, Why::no_way_in},
        // No XWayland: every window is native.
        {{.wayland = true, .virtual_keyboard = true}, none, virtual_keyboard},
        {{.wayland = true, .portal = true}, none, portal},
        {{.wayland = true}, none, Why::no_way_in},
        // The desktop closed this Start's session: not typed, and the user is
        // told that a new Start asks again; an X11 window is still typed into.
        {{.x11 = true, .wayland = true, .portal_ended = true}, none, Why::permission_ended},
        {{.x11 = true, .wayland = true, .portal_ended = true}, other, xtest},
        // Another program holds the X keyboard (a locker, an open menu): its
        // keys would go there, whatever has the focus.
        {{.x11 = true}, grabbed, Why::keyboard_grabbed},
        {{.x11 = true, .wayland = true, .virtual_keyboard = true}, grabbed, Why::keyboard_grabbed},
        // A program that passes keys on (an RDP client), its own capture
        // included: XTest, on the layout's keys (the sink's business).
        {{.x11 = true}, passes_on, xtest},
        {{.x11 = true, .wayland = true, .virtual_keyboard = true}, passes_on, xtest},
        {{.x11 = true, .screen_locked = true}, passes_on, Why::screen_locked},
        // The desktop's lock screen is up: not typed on any way, an X11
        // window's included (the compositor gives XWayland's keys to it too).
        {{.x11 = true, .wayland = true, .portal = true, .screen_locked = true},
         none,
         Why::screen_locked},
        {{.x11 = true, .wayland = true, .portal = true, .screen_locked = true},
         other,
         Why::screen_locked},
        {{.wayland = true, .virtual_keyboard = true, .screen_locked = true},
         none,
         Why::screen_locked},
        // It did not say: not typed on a guess, and the words say so.
        {{.x11 = true, .lock_unknown = true}, other, Why::lock_unknown},
        {{.wayland = true, .portal = true, .lock_unknown = true}, none, Why::lock_unknown},
        {{.wayland = true, .portal = true, .screen_locked = true, .lock_unknown = true},
         none,
         Why::screen_locked},
        // A wlroots compositor whose window list shows no focused window
        // (swaylock took the focus): the virtual keyboard would type into the
        // locker, XTest into an X11 window behind it.
        {{.wayland = true, .virtual_keyboard = true, .no_active_window = true},
         none,
         Why::no_active_window},
        {{.x11 = true, .wayland = true, .virtual_keyboard = true, .no_active_window = true},
         other,
         Why::no_active_window},
    };
    const std::vector<PathEntry> paths = route();
    for (const auto& c : cases) {
        const auto r = walk(paths, c.desktop, c.x_focus);
        const Decision got = r ? Decision(r.value()->name) : Decision(r.error());
        EXPECT_EQ(got, c.decision)
            << "x11=" << c.desktop.x11 << " wayland=" << c.desktop.wayland
            << " virtual keyboard=" << c.desktop.virtual_keyboard << " portal=" << c.desktop.portal
            << " ended=" << c.desktop.portal_ended << " locked=" << c.desktop.screen_locked
            << " lock unknown=" << c.desktop.lock_unknown
            << " no active window=" << c.desktop.no_active_window
            << " x focus=" << static_cast<int>(c.x_focus);
        // The Wayland side is asked about only where route() looks at it.
        const bool looked = c.desktop.wayland && !(c.desktop.x11 && c.x_focus != none);
        EXPECT_EQ(needs_wayland_facts(c.desktop, c.x_focus), looked);
    }
}

namespace {

// A path of the test's own: it types into whatever has the focus and keeps
// what it was given. Registering it is all a new path takes.
struct Recorded {
    std::vector<std::vector<Keystroke>> batches;
    int codes_begun = 0;
    int opened = 0;
};

class RecordingPath final : public TypingPath {
  public:
    explicit RecordingPath(std::shared_ptr<Recorded> into) : into_(std::move(into)) {}
    std::optional<Refusal> lacks(std::span<const Keystroke> code) override {
        for (const Keystroke& k : code)
            if (k == Keystroke::character(U'€')) return Refusal{Refusal::Why::untypable, U'€'};
        return std::nullopt;
    }
    Sent type(std::span<const Keystroke> keys, std::stop_token) override {
        into_->batches.emplace_back(keys.begin(), keys.end());
        return {keys.size(), {}};
    }
    std::string way() const override {
        return "recorded " + std::to_string(into_->batches.size()) + " batches";
    }
    void begin_code() override { ++into_->codes_begun; }

  private:
    std::shared_ptr<Recorded> into_;
};

PathEntry recording_path(std::shared_ptr<Recorded> into, Reach reach) {
    return {"recording", [reach](const Desktop&, XFocus) { return reach; },
            [into](LinuxWays&) -> std::unique_ptr<TypingPath> {
                ++into->opened;
                return std::make_unique<RecordingPath>(into);
            }};
}

// The routed sink of a session with no X server, no Wayland and no lock
// service, over `paths`.
KeyboardOutput output_over(std::vector<PathEntry> paths) {
    auto opened = KeyboardOutput::open([&](std::stop_token stop) {
        return Result<std::unique_ptr<InputSink>, std::string>(
            routed_sink(std::move(paths), nullptr, nullptr, nullptr, stop));
    });
    EXPECT_TRUE(opened);
    return std::move(opened).value();
}

}  // namespace

TEST(Route, ANewPathIsOneMoreEntryAndTheSinkTypesThroughIt) {
    // Without it, nothing reaches a session that offers no way in.
    {
        KeyboardOutput out = output_over(route());
        const auto checked = out.check("A1");
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().refusal.why, Refusal::Why::no_way_in);
    }
    auto recorded = std::make_shared<Recorded>();
    std::vector<PathEntry> paths = route();
    paths.push_back(recording_path(recorded, Reach::takes()));
    KeyboardOutput out = output_over(std::move(paths));

    ASSERT_TRUE(out.check("A1\tB"));
    ASSERT_TRUE(out.type_text("A1\tB"));
    ASSERT_TRUE(out.check_key(NamedKey::enter));
    ASSERT_TRUE(out.click_key(NamedKey::enter));
    const std::vector<std::vector<Keystroke>> want = {
        {Keystroke::character(U'A'), Keystroke::character(U'1')},
        {Keystroke::key(NamedKey::tab)},
        {Keystroke::character(U'B')},
        {Keystroke::key(NamedKey::enter)},
    };
    EXPECT_EQ(recorded->batches, want);
    EXPECT_EQ(recorded->codes_begun, 1);
    EXPECT_EQ(out.way(), "recorded 4 batches");

    // What the path lacks refuses the code before its first key.
    const auto lacking = out.check("5€");
    ASSERT_FALSE(lacking);
    EXPECT_EQ(lacking.error().refusal, (Refusal{Refusal::Why::untypable, U'€'}));
    EXPECT_EQ(recorded->batches.size(), want.size());
}

TEST(Route, APathThatRefusesEndsTheWalkAndOneThatPassesHandsItOn) {
    using Why = Refusal::Why;
    const struct {
        Reach first;
        std::optional<Why> refusal;  // nothing: the second path types it
        int first_opened, second_opened;
    } cases[] = {
        {Reach::takes(), std::nullopt, 1, 0},
        {Reach::passes(), std::nullopt, 0, 1},
        {Reach::refuses(Why::own_window), Why::own_window, 0, 0},
    };
    for (const auto& c : cases) {
        auto first = std::make_shared<Recorded>(), second = std::make_shared<Recorded>();
        KeyboardOutput out =
            output_over({recording_path(first, c.first), recording_path(second, Reach::takes())});
        const auto checked = out.check("7");
        EXPECT_EQ(checked ? std::nullopt : std::optional(checked.error().refusal.why), c.refusal);
        EXPECT_EQ(first->opened, c.first_opened);
        EXPECT_EQ(second->opened, c.second_opened);
    }
}
