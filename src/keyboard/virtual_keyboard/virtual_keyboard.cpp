// The virtual keyboard: the objects that each do one of its jobs, put
// together. The connection (compositor_link.h) and its reader between codes
// (idle_reader.h); which keymap the keyboard holds and gets next
// (handed_keymaps.h); the pace (program_pace.h) and the presses
// (key_presses.h); what a program that passes keys on can take (pass_on.h).
#include "keyboard/virtual_keyboard/virtual_keyboard.h"

#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/os_error.h"
#include "keyboard/desktop/window_list.h"
#include "keyboard/key_passers.h"
#include "keyboard/layout/keymap_plan.h"
#include "keyboard/virtual_keyboard/client_backlog.h"
#include "keyboard/virtual_keyboard/compositor_link.h"
#include "keyboard/virtual_keyboard/handed_keymaps.h"
#include "keyboard/virtual_keyboard/idle_reader.h"
#include "keyboard/virtual_keyboard/key_presses.h"
#include "keyboard/virtual_keyboard/pass_on.h"
#include "keyboard/virtual_keyboard/program_pace.h"

namespace {

using wayland::HandedKeymaps;

// A batch's plan: the stretches, on the user's keymap (`layout`) or on ours.
struct Plan {
    HandedKeymaps::Layout layout;
    bool on_user_layout = false;
    std::vector<wayland::Stretch> stretches;
};

class WaylandKeyboard final : public VirtualKeyboard {
  public:
    static Result<std::unique_ptr<VirtualKeyboard>, VirtualKeyboardError> connect(
        std::stop_token stop) {
        auto kb = std::unique_ptr<WaylandKeyboard>(new WaylandKeyboard);
        HandedKeymaps* keymaps = &kb->keymaps_;
        auto link = wayland::CompositorLink::connect(
            std::move(stop),
            [keymaps](std::optional<std::string_view> keymap) { keymaps->seat_told(keymap); });
        if (!link) return fail(link.error());
        kb->link_ = std::move(link).value();
        kb->pace_.emplace(kb->link_->display(),
                          wayland::ClientBacklog::open(wl_display_get_fd(kb->link_->display())));
        kb->presses_.emplace(*kb->link_, *kb->pace_);
        auto reader = wayland::IdleReader::start(kb->link_->display());
        if (!reader) return fail(VirtualKeyboardError{reader.error()});
        kb->reader_ = std::move(reader).value();
        return std::unique_ptr<VirtualKeyboard>(std::move(kb));
    }

    Sent type(std::span<const Keystroke> keystrokes, std::stop_token stop_token) override {
        const wayland::IdleReader::Busy busy(*reader_);
        StopWait stop(std::move(stop_token));
        // The window list as it is now: which program has the focus decides
        // how characters past U+FFFF go. A code's check has just read it
        // (window_active()): on a loaded machine each round trip waits for
        // the compositor's turn, and a code made six of them.
        if (!std::exchange(window_list_fresh_, false) && !link_->roundtrip(stop))
            return {0, link_->why_not(stop)};
        const Plan plan = plan_for(keystrokes);
        std::size_t typed = 0;
        for (const auto& stretch : plan.stretches) {
            if (!usable() || stop.stopped()) return {typed, link_->why_not(stop)};
            if (auto cut = type_stretch(stretch, plan, stop)) return {typed, std::move(*cut)};
            typed += stretch.keystrokes;
            // A locker (swaylock) that came meanwhile has taken the focus
            // from every window: the rest of the code would go to it.
            auto* windows = link_->windows();
            if (&stretch != &plan.stretches.back() && windows && !windows->any_active())
                return {typed, "the focus left every window mid-code",
                        Refusal{Refusal::Why::no_active_window}};
        }
        return {typed, {}};
    }

    std::optional<bool> window_active(std::stop_token stop_token) override {
        if (!link_->windows()) return std::nullopt;
        const wayland::IdleReader::Busy busy(*reader_);
        StopWait stop(std::move(stop_token));
        if (!link_->roundtrip(stop)) return std::nullopt;
        window_list_fresh_ = true;
        return link_->windows()->any_active();
    }

    std::optional<Refusal> cannot_type(std::span<const Keystroke> code) override {
        // The idle reader changes the window list and the layout.
        const wayland::IdleReader::Busy busy(*reader_);
        if (!keys::passes_keys_on("", link_->focused_app())) return std::nullopt;
        return wayland::pass_on_refusal(code, keymaps_.user_layout().get());
    }

    bool give_back_users_keymap(std::stop_token stop_token) override {
        const wayland::IdleReader::Busy busy(*reader_);
        window_list_fresh_ = false;
        StopWait stop(std::move(stop_token));
        if (!link_->roundtrip(stop)) return false;  // the seat's last word on the keymap
        const HandedKeymaps::Layout layout = keymaps_.user_layout();
        if (!keymaps_.gives_back(layout) || !usable()) return false;
        if (!pace_->before_keymap(stop)) return false;
        if (!link_->send_keymap(layout->keymap_with({}))) return false;
        keymaps_.handed({}, layout);
        link_->modifiers(0, 0);
        return link_->roundtrip(stop);
    }

    bool usable() const override { return link_->usable(); }

    void begin_code() override {
        keymaps_sent_ = 0;
        pace_->begin_code();
    }

    std::string way() const override {
        const std::size_t waits = pace_->waits();
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(pace_->longest_wait()).count();
        return "virtual keyboard, " + std::to_string(keymaps_sent_) +
               (keymaps_sent_ == 1 ? " keymap, " : " keymaps, ") + std::to_string(waits) +
               (waits == 1 ? " wait" : " waits") +
               (waits ? " (longest " + std::to_string(ms) + " ms)" : "") +
               (pace_->sees_programs() ? " for the programs" : " for the pace");
    }

  private:
    WaylandKeyboard() = default;

    // The stretches of `keystrokes`, on the user's keymap as the seat last
    // told of it (copied: a round trip while typing may bring another).
    Plan plan_for(std::span<const Keystroke> keystrokes) const {
        Plan plan{keymaps_.user_layout(), false, {}};
        const auto reader = wayland::reader_of(link_->focused_app());
        plan.on_user_layout = keymaps_.types_on_user_layout(keystrokes, reader, plan.layout);
        const auto held = keymaps_.held_for(plan.on_user_layout, plan.layout);
        plan.stretches = plan.on_user_layout
                             ? wayland::plan_on_layout(keystrokes, reader, *plan.layout, held)
                             : wayland::plan(keystrokes, reader, held);
        return plan;
    }

    // Types one stretch, with the keymap it needs handed over first; why
    // not, where it fell short.
    std::optional<std::string> type_stretch(const wayland::Stretch& stretch, const Plan& plan,
                                            StopWait& stop) {
        if (keymaps_.needs_keymap(stretch, plan.on_user_layout, plan.layout)) {
            if (!pace_->before_keymap(stop)) return STOPPED_CAUSE;
            if (!link_->send_keymap(
                    HandedKeymaps::keymap_for(stretch, plan.on_user_layout, plan.layout)))
                return "the keymap could not be handed over: " + os_error_text(errno);
            keymaps_.handed(stretch.chars, plan.on_user_layout ? plan.layout : nullptr);
            ++keymaps_sent_;
            // Modifiers after every keymap: no modifier of an earlier keyboard
            // may change what the keys type, and GTK 3 takes a new keymap into
            // use only with the modifiers that follow it (without them it gets
            // the key events of a code and inserts nothing).
            link_->modifiers(0, 0);
        }
        if (!presses_->press_all(stretch.presses, stop,
                                 plan.on_user_layout ? plan.layout.get() : nullptr))
            return STOPPED_CAUSE;
        // The next keymap replaces this one for the client at once; the round
        // trip proves the compositor has handed every key above to the client
        // under this keymap before the next upload is sent.
        if (!link_->roundtrip(stop)) return link_->why_not(stop);
        return std::nullopt;
    }

    // Members in the order they are needed: the reader goes first, before
    // the connection it reads.
    HandedKeymaps keymaps_;  // told of the seat's keymaps on the reader's thread too
    std::unique_ptr<wayland::CompositorLink> link_;
    std::optional<wayland::ProgramPace> pace_;
    std::optional<wayland::KeyPresses> presses_;
    // window_active() has just read the window list for the next type().
    bool window_list_fresh_ = false;
    std::size_t keymaps_sent_ = 0;  // since begin_code()
    std::unique_ptr<wayland::IdleReader> reader_;
};

}  // namespace

Result<std::unique_ptr<VirtualKeyboard>, VirtualKeyboardError> VirtualKeyboard::connect(
    std::stop_token stop) {
    return WaylandKeyboard::connect(std::move(stop));
}
