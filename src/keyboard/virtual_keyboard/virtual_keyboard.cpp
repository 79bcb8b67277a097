#include "keyboard/virtual_keyboard/virtual_keyboard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/os_error.h"
#include "keyboard/desktop/roundtrip.h"
#include "keyboard/desktop/window_list.h"
#include "keyboard/key_passers.h"
#include "keyboard/layout/keymap_plan.h"
#include "keyboard/layout/user_layout.h"
#include "keyboard/margins.h"
#include "keyboard/virtual_keyboard/client_backlog.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using namespace margins::virtual_keyboard;
constexpr std::uint32_t KEYMAP_FORMAT_XKB_V1 = 1;  // WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1
constexpr std::uint32_t KEY_RELEASED = 0, KEY_PRESSED = 1;

// One file descriptor, closed when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

class WaylandKeyboard final : public VirtualKeyboard {
  public:
    ~WaylandKeyboard() override {
        reader_.request_stop();
        if (reader_.joinable()) reader_.join();
        windows_.reset();
        if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
        if (seat_keyboard_) wl_keyboard_destroy(seat_keyboard_);
        if (manager_) zwp_virtual_keyboard_manager_v1_destroy(manager_);
        if (seat_) wl_seat_destroy(seat_);
        if (registry_) wl_registry_destroy(registry_);
        if (display_) {
            wl_display_flush(display_);
            wl_display_disconnect(display_);
        }
    }

    static Result<std::unique_ptr<VirtualKeyboard>, VirtualKeyboardError> connect(
        std::stop_token stop) {
        auto kb = std::unique_ptr<WaylandKeyboard>(new WaylandKeyboard);
        kb->display_ = wl_display_connect(nullptr);
        if (!kb->display_) return fail(VirtualKeyboardError{"no Wayland compositor to type into"});
        kb->registry_ = wl_display_get_registry(kb->display_);
        wl_registry_add_listener(kb->registry_, &REGISTRY_LISTENER, kb.get());
        StopWait wait{std::move(stop)};
        if (!kb->roundtrip(wait))
            return fail(VirtualKeyboardError{"the Wayland compositor did not answer"});
        if (!kb->manager_)
            return fail(VirtualKeyboardError{"the compositor offers no virtual keyboard", true});
        if (!kb->seat_) return fail(VirtualKeyboardError{"the compositor has no seat"});
        kb->keyboard_ =
            zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(kb->manager_, kb->seat_);
        // A compositor may refuse the keyboard (a protocol error ends the
        // connection): find out now rather than at the first code.
        if (!kb->roundtrip(wait))
            return fail(VirtualKeyboardError{"the compositor refused a virtual keyboard"});
        kb->backlog_ = wayland::ClientBacklog::open(wl_display_get_fd(kb->display_));
        kb->idle_.fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (kb->idle_.fd < 0)
            return fail(VirtualKeyboardError{"no eventfd: " + os_error_text(errno)});
        WaylandKeyboard* self = kb.get();
        kb->reader_ = std::jthread([self](std::stop_token stop) { self->read_while_idle(stop); });
        return std::unique_ptr<VirtualKeyboard>(std::move(kb));
    }

    Sent type(std::span<const Keystroke> keystrokes, std::stop_token stop_token) override {
        const Busy busy(*this);
        StopWait stop(std::move(stop_token));
        std::size_t typed = 0;
        const auto cut = [&](std::string cause) { return Sent{typed, std::move(cause)}; };
        // The window list as it is now: which program has the focus decides
        // how characters past U+FFFF go. A code's check has just read it
        // (window_active()): on a loaded machine each round trip waits for
        // the compositor's turn, and a code made six of them.
        if (!std::exchange(window_list_fresh_, false) && !roundtrip(stop))
            return cut(why_not(stop));
        // The keymap uploaded last is used again only while the seat's last
        // word on the keyboard's keymap is that one: a compositor that
        // reloads its configuration replaces it, and any change of the active
        // keyboard or of its keymap is told to every client of the seat.
        // The user's own keymap where the seat told of one: its keys at their
        // own keycodes, as a keyboard's. Chromium and its kin act on some
        // keycodes the layout leaves empty as the keys they are, so a code
        // with characters the layout lacks goes to them on keymaps of our own
        // (text keys only), as where the user's keymap is not known.
        const std::shared_ptr<const wayland::UserLayout> layout = user_layout_;
        const auto reader = wayland::reader_of(focused_app());
        bool on_user_layout =
            layout && (reader == wayland::Reader::utf32 ||
                       std::all_of(keystrokes.begin(), keystrokes.end(), [&](const Keystroke& k) {
                           return layout->find(k).has_value();
                       }));
        // A text with more characters the layout lacks than its empty keys
        // hold (CJK, emoji) would need a keymap every few dozen of them:
        // keymaps of our own hold 96 each.
        if (on_user_layout && layout->extras_needed(keystrokes) > layout->extra_capacity())
            on_user_layout = false;
        // Tab and Enter sit on their own keys in every keymap: alone (a
        // code's Enter) they go on whichever the keyboard holds.
        if (has_keymap_ &&
            std::all_of(keystrokes.begin(), keystrokes.end(),
                        [](const Keystroke& k) { return k.kind == Keystroke::Kind::key; }))
            on_user_layout = layout && held_on_user_ && uploaded_layout_ == layout;
        // What the keyboard holds still counts while the seat's last keymap
        // event was ours, of the same kind and, for the user's, the same layout.
        const bool holds_user = held_on_user_ && uploaded_layout_ == layout;
        const std::span<const char32_t> held =
            keymap_ours_ && (on_user_layout ? holds_user : !held_on_user_)
                ? std::span<const char32_t>(held_)
                : std::span<const char32_t>();
        const auto stretches = on_user_layout
                                   ? wayland::plan_on_layout(keystrokes, reader, *layout, held)
                                   : wayland::plan(keystrokes, reader, held);
        for (const auto& stretch : stretches) {
            if (!usable() || stop.stopped()) return cut(why_not(stop));
            // Tab and Enter alone need no keymap of ours once the keyboard has
            // one (no key may come before a keymap). A compositor that reloads
            // its configuration gives the keyboard the user's keymap, on
            // which the user's keys still type.
            const bool keymap = !stretch.keymap.empty() || !has_keymap_ ||
                                (on_user_layout && !(held_on_user_ && uploaded_layout_ == layout) &&
                                 !stretch.presses.empty());
            if (keymap) {
                if (!before_keymap(stop)) return cut(STOPPED_CAUSE);
                const std::string text = !stretch.keymap.empty() ? stretch.keymap
                                         : on_user_layout ? layout->keymap_with(stretch.chars)
                                                          : wayland::keymap_text({});
                if (!upload(text))
                    return cut("the keymap could not be handed over: " + os_error_text(errno));
                has_keymap_ = true;
                held_ = stretch.chars;
                held_on_user_ = on_user_layout;
                uploaded_layout_ = on_user_layout ? layout : nullptr;
                keymap_ours_ = false;  // until the seat tells of it
                ++keymaps_sent_;
                // Modifiers after every keymap: no modifier of an earlier
                // keyboard may change what the keys type, and GTK 3 takes a new
                // keymap into use only with the modifiers that follow it (without
                // them it gets the key events of a code and inserts nothing).
                zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
            }
            if (!press_all(stretch.presses, stop, on_user_layout ? layout.get() : nullptr))
                return cut(STOPPED_CAUSE);
            // The next keymap replaces this one for the client at once; the
            // round trip proves the compositor has handed every key above to
            // the client under this keymap before the next upload is sent.
            if (!roundtrip(stop)) return cut(why_not(stop));
            typed += stretch.keystrokes;
            // A locker (swaylock) that came meanwhile has taken the focus
            // from every window: the rest of the code would go to it.
            if (&stretch != &stretches.back() && windows_ && !windows_->any_active())
                return {typed, "the focus left every window mid-code",
                        Refusal{Refusal::Why::no_active_window}};
        }
        return {typed, {}};
    }

    std::optional<bool> window_active(std::stop_token stop_token) override {
        if (!windows_) return std::nullopt;
        const Busy busy(*this);
        StopWait stop(std::move(stop_token));
        if (!roundtrip(stop)) return std::nullopt;
        window_list_fresh_ = true;
        return windows_->any_active();
    }

    std::optional<Refusal> cannot_type(std::span<const Keystroke> code) override {
        const Busy busy(*this);  // the idle reader changes the window list and the layout
        if (!keys::passes_keys_on("", focused_app())) return std::nullopt;
        // It reads key numbers: only the user's keys reach the other side,
        // and a layout switched here does not travel.
        for (const Keystroke& k : code) {
            const auto place = user_layout_ ? user_layout_->find(k) : std::nullopt;
            if (place && place->group == 0) continue;
            const char32_t c = k.kind == Keystroke::Kind::character ? k.code : 0;
            return Refusal{Refusal::Why::not_passed_on, c,
                           place ? user_layout_->layout_name(place->group) : std::string()};
        }
        return std::nullopt;
    }

    bool give_back_users_keymap(std::stop_token stop_token) override {
        const Busy busy(*this);
        window_list_fresh_ = false;
        StopWait stop(std::move(stop_token));
        if (!roundtrip(stop)) return false;  // the seat's last word on the keymap
        const std::shared_ptr<const wayland::UserLayout> layout = user_layout_;
        const bool users_already = held_on_user_ && held_.empty() && uploaded_layout_ == layout;
        if (!layout || !keymap_ours_ || users_already || !usable()) return false;
        if (!before_keymap(stop)) return false;
        if (!upload(layout->keymap_with({}))) return false;
        held_.clear();
        held_on_user_ = true;
        uploaded_layout_ = layout;
        keymap_ours_ = false;  // until the seat tells of it
        zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
        return roundtrip(stop);
    }

    bool usable() const override { return !broken_ && wl_display_get_error(display_) == 0; }

    void begin_code() override {
        keymaps_sent_ = 0;
        waits_ = 0;
        longest_wait_ = {};
    }

    std::string way() const override {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(longest_wait_).count();
        return "virtual keyboard, " + std::to_string(keymaps_sent_) +
               (keymaps_sent_ == 1 ? " keymap, " : " keymaps, ") + std::to_string(waits_) +
               (waits_ == 1 ? " wait" : " waits") +
               (waits_ ? " (longest " + std::to_string(ms) + " ms)" : "") +
               (backlog_ ? " for the programs" : " for the pace");
    }

  private:
    // Between codes the compositor still talks: every window's title and
    // state, the seat's keymaps (each with a descriptor). Unread, it piles up
    // until the compositor drops the connection, and the first code after
    // hours of idle would find no keyboard. So a thread of the keyboard's own
    // reads and dispatches it whenever no code is being typed; the typing
    // thread does so itself meanwhile (only one of them at a time).
    void read_while_idle(std::stop_token stop_token) {
        StopWait stop(std::move(stop_token));
        for (;;) {
            bool typing = false;
            {
                std::lock_guard lock(io_);
                typing = busy_;
            }
            // While a code is typed, the end of it is awaited instead.
            const int fd = typing ? idle_.fd : wl_display_get_fd(display_);
            if (stop.until(fd, Clock::time_point::max()) != StopWait::Woke::readable) return;
            std::lock_guard lock(io_);
            if (typing) {
                std::uint64_t count = 0;
                (void)!::read(idle_.fd, &count, sizeof count);
                continue;
            }
            if (busy_) continue;
            if (!read_ready_events()) return;  // the connection failed: nothing more comes
        }
    }

    // Reads what the compositor has sent so far and dispatches it, waiting
    // for nothing. False once the connection has failed.
    bool read_ready_events() {
        while (wl_display_prepare_read(display_) != 0)
            if (wl_display_dispatch_pending(display_) < 0) return false;
        pollfd ready{wl_display_get_fd(display_), POLLIN, 0};
        if (::poll(&ready, 1, 0) > 0) {
            if (wl_display_read_events(display_) < 0) return false;
        } else {
            wl_display_cancel_read(display_);
        }
        if (wl_display_dispatch_pending(display_) < 0) return false;
        return wl_display_get_error(display_) == 0;
    }

    // Marks a code being typed for as long as it lives: the idle reader
    // keeps off the connection meanwhile. The lock is held only to change
    // the mark, never while typing.
    class Busy {
      public:
        explicit Busy(WaylandKeyboard& kb) : kb_(kb) {
            std::lock_guard lock(kb_.io_);
            kb_.busy_ = true;
        }
        ~Busy() {
            {
                std::lock_guard lock(kb_.io_);
                kb_.busy_ = false;
            }
            const std::uint64_t one = 1;
            (void)!::write(kb_.idle_.fd, &one, sizeof one);
        }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

      private:
        WaylandKeyboard& kb_;
    };

    // Presses the keys of one stretch; false when told to stop between them.
    bool press_all(const std::vector<wayland::Press>& presses, StopWait& stop,
                   const wayland::UserLayout* layout) {
        if (layout && layout->modifier_keys()) return press_with_keys(presses, stop, *layout);
        bool done = true;
        std::uint32_t mods = 0, group = 0;
        for (const wayland::Press& press : presses) {
            const std::uint32_t want = press.mods | (press.shift ? wayland::SHIFT_MASK : 0);
            if (want != mods || press.group != group) {
                // Shift (or AltGr, or a layout) as modifier state rather than
                // a key: a key would be two more events for the program to read.
                if (!pace(MODIFIERS_COST, stop)) {
                    done = false;
                    break;
                }
                mods = want;
                group = press.group;
                zwp_virtual_keyboard_v1_modifiers(keyboard_, mods, 0, 0, group);
            }
            if (!pace(1, stop)) {
                done = false;
                break;
            }
            click(press.code);
        }
        // No modifier left on for whatever comes next, stopped or not.
        if (mods || group) zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
        return done;
    }

    // On the user's keymap Shift and AltGr go as their keys too, held across
    // a run of characters on their level, as a keyboard's: a program that
    // passes keys on (an RDP client) forwards keys, not modifier state. The
    // compositor does not work modifiers out from a virtual keyboard's keys,
    // so the state goes as well, and the layout only as state (it has no key).
    bool press_with_keys(const std::vector<wayland::Press>& presses, StopWait& stop,
                         const wayland::UserLayout& layout) {
        bool done = true;
        std::uint32_t held = 0, group = 0;
        const auto set_held = [&](std::uint32_t want) {
            if (held == want) return true;
            for (const auto& [mask, code] : *layout.modifier_keys()) {
                if ((held & mask) == (want & mask)) continue;
                if (!pace(1, stop)) return false;
                zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), code,
                                            want & mask ? KEY_PRESSED : KEY_RELEASED);
            }
            if (!pace(MODIFIERS_COST, stop)) return false;
            held = want;
            zwp_virtual_keyboard_v1_modifiers(keyboard_, held, 0, 0, group);
            return true;
        };
        for (const wayland::Press& press : presses) {
            if (press.group != group) {
                // The state set here would drop what held keys set: let go first.
                if (!set_held(0) || !pace(MODIFIERS_COST, stop)) {
                    done = false;
                    break;
                }
                group = press.group;
                zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, group);
            }
            if (!set_held(press.mods | (press.shift ? layout.shift_mask() : 0)) || !pace(1, stop)) {
                done = false;
                break;
            }
            click(press.code);
        }
        // No modifier left on for whatever comes next, stopped or not.
        for (const auto& [mask, code] : *layout.modifier_keys())
            if (held & mask) zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), code, KEY_RELEASED);
        if (held || group) zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
        return done;
    }

    WaylandKeyboard() = default;

    static void on_global(void* data, wl_registry* registry, std::uint32_t name,
                          const char* interface, std::uint32_t version) {
        auto* self = static_cast<WaylandKeyboard*>(data);
        if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0 &&
            !self->manager_) {
            self->manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
                wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
        } else if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0 &&
                   !self->windows_) {
            self->windows_ = std::make_unique<wayland::WindowList>(
                static_cast<zwlr_foreign_toplevel_manager_v1*>(
                    wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface,
                                     std::min<std::uint32_t>(version, 3))));
        } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_) {
            // The first seat: a desktop with several has the user's first.
            (void)version;
            self->seat_ =
                static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
            wl_seat_add_listener(self->seat_, &SEAT_LISTENER, self);
        }
    }
    static void on_global_remove(void*, wl_registry*, std::uint32_t) {}

    // The seat's keyboard, for its keymap events alone (no surface of this
    // connection ever has the focus). A seat may be asked for one only once
    // it has a keyboard, which ours gives it.
    static void on_capabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
        auto* self = static_cast<WaylandKeyboard*>(data);
        if (!(capabilities & WL_SEAT_CAPABILITY_KEYBOARD) || self->seat_keyboard_) return;
        self->seat_keyboard_ = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(self->seat_keyboard_, &KEYBOARD_LISTENER, self);
    }
    static void on_seat_name(void*, wl_seat*, const char*) {}
    static constexpr wl_seat_listener SEAT_LISTENER = {on_capabilities, on_seat_name};

    static void on_keymap(void* data, wl_keyboard*, std::uint32_t format, int fd,
                          std::uint32_t size) {
        auto* self = static_cast<WaylandKeyboard*>(data);
        const Fd owned(fd);
        self->keymap_ours_ = false;
        if (format != KEYMAP_FORMAT_XKB_V1 || size == 0) return;
        void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (text == MAP_FAILED) return;
        const auto* chars = static_cast<const char*>(text);
        const std::string_view keymap(chars, strnlen(chars, size));
        if (self->has_keymap_)
            self->keymap_ours_ = self->held_on_user_ && self->uploaded_layout_
                                     ? self->uploaded_layout_->is_keymap_with(keymap, self->held_)
                                     : wayland::is_keymap_of(keymap, self->held_);
        // Any other keymap is the user's: a keyboard of theirs typed, or its
        // layout changed. Ours are never taken for it.
        if (!self->keymap_ours_ && !wayland::is_keymap_of(keymap, {}) &&
            !(self->user_layout_ && self->user_layout_->is_keymap_with(keymap, self->held_)))
            if (auto layout = wayland::UserLayout::from_text(keymap))
                self->user_layout_ = std::move(layout);
        munmap(text, size);
    }
    static void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
    static void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
    static void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t,
                       std::uint32_t) {}
    static void on_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t,
                             std::uint32_t, std::uint32_t) {}
    static void on_repeat_info(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
    static constexpr wl_keyboard_listener KEYBOARD_LISTENER = {
        on_keymap, on_enter, on_leave, on_key, on_modifiers, on_repeat_info};

    std::string focused_app() { return windows_ ? windows_->active_app() : std::string(); }
    static constexpr wl_registry_listener REGISTRY_LISTENER = {on_global, on_global_remove};

    // A press and release of a key.
    void click(std::uint32_t code) {
        zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), code, KEY_PRESSED);
        zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), code, KEY_RELEASED);
    }

    static std::uint32_t now_ms() {
        return static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
                .count());
    }

    bool upload(const std::string& keymap) {
        Fd fd(memfd_create("receiver-keymap", MFD_CLOEXEC));
        if (fd.fd < 0) return fail_now();
        const std::size_t size = keymap.size() + 1;  // the text and its NUL
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd.fd, keymap.c_str() + done, size - done);
            if (n <= 0) return fail_now();
            done += static_cast<std::size_t>(n);
        }
        zwp_virtual_keyboard_v1_keymap(keyboard_, KEYMAP_FORMAT_XKB_V1, fd.fd,
                                       static_cast<std::uint32_t>(size));
        return true;
    }

    // A round trip that a Stop or a hung compositor ends early; a compositor
    // that stopped answering leaves the keyboard unusable.
    bool roundtrip(StopWait& stop) {
        const bool done = bounded_roundtrip(display_, ROUNDTRIP_TIMEOUT, stop);
        if (!done) broken_ = broken_ || !stop.stopped();
        return done;
    }

    // Waits until the programs have taken enough of the keys so far for
    // `cost` more (or, where that cannot be seen, until the budget allows
    // them); false after a Stop.
    bool pace(double cost, StopWait& stop) {
        if (backlog_) {
            unchecked_ += cost;
            if (unchecked_ < CHECK_EVERY) return true;
            unchecked_ = 0;
            return wait_for_programs(false, stop);
        }
        const auto began = Clock::now();
        for (;;) {
            const auto wait = pacer_.wait_before(cost, Clock::now());
            if (wait == Clock::duration::zero()) break;
            // Everything so far goes out while we wait.
            wl_display_flush(display_);
            if (stop.until(-1, Clock::now() + wait) == StopWait::Woke::stopped) return false;
        }
        count_wait(Clock::now() - began);
        return true;
    }

    // A new keymap only once every program has read all that went before,
    // the last keymap and the keys behind it included: so no program ever has
    // more than one keymap to compile, and one that took the keys after the
    // last has compiled it. Where that cannot be seen, the budget's charge.
    bool before_keymap(StopWait& stop) {
        if (!backlog_) return pace(KEYMAP_COST, stop);
        unchecked_ = 0;
        return wait_for_programs(true, stop);
    }

    // Until no socket of the compositor is more than FULL_ENOUGH queued (with
    // `all_read`: none has anything queued), LONGEST_WAIT or a Stop; false
    // after a Stop. The kernel tells nobody when a peer reads: the queues are
    // looked at again after a sleep that doubles (FIRST_LOOK to
    // LONGEST_LOOK).
    bool wait_for_programs(bool all_read, StopWait& stop) {
        wl_display_flush(display_);
        const auto began = Clock::now();
        auto sleep = FIRST_LOOK;
        for (;;) {
            const auto queues = backlog_->read();
            if (!queues) {
                backlog_.reset();  // the budget from now on
                return true;
            }
            const auto& watched = backlog_->watched();
            if (all_read ? !wayland::any_queued(*queues, watched)
                         : wayland::fullest_of(*queues, watched) < FULL_ENOUGH)
                break;
            if (Clock::now() - began >= LONGEST_WAIT) break;
            if (stop.until(-1, Clock::now() + sleep) == StopWait::Woke::stopped) return false;
            sleep = std::min<std::chrono::milliseconds>(sleep * 2, LONGEST_LOOK);
            wl_display_flush(display_);
        }
        count_wait(Clock::now() - began);
        return true;
    }

    void count_wait(Clock::duration took) {
        if (took < 1ms) return;
        ++waits_;
        longest_wait_ = std::max(longest_wait_, took);
    }

    // Why the compositor did not take the keys: a Stop, a broken connection
    // (the system's words), or no answer.
    std::string why_not(const StopWait& stop) const {
        if (stop.stopped()) return STOPPED_CAUSE;
        if (const int error = wl_display_get_error(display_))
            return "the connection to the compositor failed: " + os_error_text(error);
        if (broken_) return "the compositor did not answer";
        return "the compositor did not take the keys";
    }

    bool fail_now() {
        broken_ = true;
        return false;
    }

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    wl_keyboard* seat_keyboard_ = nullptr;
    std::unique_ptr<wayland::WindowList> windows_;
    wayland::Pacer pacer_{PACE_CAPACITY, PACE_PER_SECOND, PACE_CHUNK};
    bool broken_ = false;
    bool has_keymap_ = false;     // one has been uploaded: keys may be sent
    std::vector<char32_t> held_;  // the characters of the last one uploaded
    // The last one uploaded was the user's keymap with `held_` as extras.
    bool held_on_user_ = false;
    std::shared_ptr<const wayland::UserLayout> uploaded_layout_;  // its layout
    // The seat's keymap before ours (the user's keyboard's), once told of.
    std::shared_ptr<const wayland::UserLayout> user_layout_;
    // The seat's last keymap event was the last one uploaded: the keyboard
    // still has it.
    bool keymap_ours_ = false;
    // window_active() has just read the window list for the next type().
    bool window_list_fresh_ = false;
    std::size_t keymaps_sent_ = 0;  // since begin_code()
    std::size_t waits_ = 0;         // for the programs or the pace, since begin_code()
    Clock::duration longest_wait_{};
    // What the programs have not read; none where the system does not tell.
    std::unique_ptr<wayland::ClientBacklog> backlog_;
    double unchecked_ = 0;  // presses since the queues were last looked at
    std::mutex io_;         // guards busy_ alone
    bool busy_ = false;     // a code is being typed: its thread reads the connection
    Fd idle_{-1};           // written when a code has been typed
    std::jthread reader_;   // reads the connection between codes
};

}  // namespace

Result<std::unique_ptr<VirtualKeyboard>, VirtualKeyboardError> VirtualKeyboard::connect(
    std::stop_token stop) {
    return WaylandKeyboard::connect(std::move(stop));
}
