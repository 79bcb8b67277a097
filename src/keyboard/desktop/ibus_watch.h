// GNOME Shell hands every key to IBus (ProcessKeyEvent on the input context
// it owns) and hands a copy on to the window once IBus has answered; the
// window gets the copy with the modifiers the seat has by then. IBus's own bus
// copies those calls and their answers to any connection of the user's that
// asks for them with match rules, so the receiver sees when the Shell has its
// answer for each key it pressed: a change of a level's key may go once every
// key pressed before it is answered. The receiver never makes an input
// context of its own (that would take IBus's focus from the Shell) and only
// listens while it types.
//
// The matching of calls to answers and the finding of the bus are pure, for
// the table test; IbusWatch is the connection.
#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/stop_wait.h"
#include "keyboard/desktop/bus.h"

// A key the receiver pressed, as the Shell's call names it: a keysym sent
// arrives as the call's keyval, a keycode (an input event code) as its keycode.
struct ImKey {
    enum class By : std::uint8_t { keysym, keycode };
    By by = By::keysym;
    std::uint32_t value = 0;
};

// The Shell's ProcessKeyEvent(keyval, keycode, state) as IBus's bus copies it.
struct ImCall {
    std::string sender;
    std::uint64_t serial = 0;
    std::uint32_t keyval = 0, keycode = 0, state = 0;
};

// An answer from IBus (a method return or an error) to a call of `destination`.
struct ImReply {
    std::string destination;
    std::uint64_t reply_serial = 0;
    bool passed = false;  // "not handled": the Shell hands the key on as a key
};

// IBus's flag on the state of a key's release.
inline constexpr std::uint32_t IBUS_RELEASE_MASK = 1u << 30;

// Which calls answer the keys the receiver pressed since the last change.
// Calls come in the order the Shell took the keys: each press sent is the
// first press call after the one matched before it with its keyval (or
// keycode); releases, level keys and keys of the user's own keyboard are
// passed over.
class ImAnswers {
  public:
    void sent(ImKey key);
    // True where the call is the one for a key sent.
    bool call(const ImCall& call);
    void reply(const ImReply& reply);
    // Every key sent since the last forget() has its answer.
    bool answered() const;
    std::size_t unanswered() const;
    // Every key sent since the last forget() has the Shell's call.
    bool called() const { return matched_ == keys_.size(); }
    // IBus passed one of them on (the engine kept it not back as text).
    bool passed() const;
    // The keys answered, each with whether IBus passed it on.
    std::vector<std::pair<ImKey, bool>> results() const;
    // The keys so far are past: a change went, or their wait gave up.
    void forget();

  private:
    struct Key {
        ImKey key;
        std::optional<ImCall> call;
        bool answered = false, passed = false;
    };
    std::deque<Key> keys_;
    std::size_t matched_ = 0;  // the keys before this one have their call
};

// The file ibus-daemon writes its address in, under the user's config folder:
// "<machine-id>-<host>-<display number>", from WAYLAND_DISPLAY where it is set
// (its whole name), else DISPLAY ("host:0.0"), as IBus itself names it.
std::string ibus_address_file_name(std::string_view machine_id, const char* wayland_display,
                                   const char* display);

// The address and the daemon's process in such a file; nothing without an
// address.
struct IbusAddress {
    std::string address;
    long pid = -1;
};
std::optional<IbusAddress> parse_ibus_address_file(std::string_view text);

// The address of the user's ibus-daemon, found as IBus's own clients find it
// ($IBUS_ADDRESS, else the file named above, or $IBUS_ADDRESS_FILE), with the
// newest file of a daemon still running in that folder where the display's
// is not; or why there is none.
Result<std::string, std::string> find_ibus_address();

class IbusWatch {
  public:
    using Clock = std::chrono::steady_clock;

    // Connects to IBus's bus at `address` (no rules yet: nothing comes).
    static Result<std::unique_ptr<IbusWatch>, std::string> connect(const std::string& address,
                                                                   StopWait& wait);
    ~IbusWatch();
    IbusWatch(const IbusWatch&) = delete;
    IbusWatch& operator=(const IbusWatch&) = delete;

    // Adds the match rules and waits until IBus took them; calls left over
    // from before are dropped. Until stop_listening().
    Result<void, std::string> listen(StopWait& wait, Clock::time_point deadline);
    void stop_listening();
    bool listening() const { return listening_; }

    void sent(ImKey key) { answers_.sent(key); }
    // The keys sent so far reached the window some other way than waited for.
    void forget() { answers_.forget(); }
    enum class Waited : std::uint8_t { answered, stopped, not_called, timed_out, lost };
    // Until every key sent since the last wait is answered, a Stop, a lost
    // bus, or `deadline`; or `called_by` where the Shell has called IBus for
    // none of the keys sent while listening (a window that takes keys
    // without the input method, or a Shell slower than that). The keys are
    // forgotten, but after a Stop.
    Waited wait_answered(StopWait& wait, Clock::time_point called_by, Clock::time_point deadline);
    // The Shell called IBus for a key sent since listen().
    bool called_any() const { return called_any_; }
    // IBus passed on one of the keys of the last wait_answered(); and what
    // it answered for each.
    bool passed() const { return passed_; }
    const std::vector<std::pair<ImKey, bool>>& results() const { return results_; }

  private:
    explicit IbusWatch(sd_bus* bus);
    static int on_message(sd_bus_message* m, void* data, sd_bus_error*);

    sd_bus* bus_;
    bus::Slot filter_;
    bus::Slot rules_[3];
    int installed_ = 0;  // rules IBus has taken
    bool install_failed_ = false;
    bool listening_ = false;
    bool called_any_ = false, passed_ = false;
    std::vector<std::pair<ImKey, bool>> results_;
    ImAnswers answers_;
};
