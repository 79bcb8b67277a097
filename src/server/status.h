// What the status line reports, as the server knows it: a kind and its details.
// The window words it in the user's language (ui/status_text.h).
#pragma once

#include <cstddef>
#include <string>

#include "base/shared.h"
#include "keyboard/keyboard_output.h"
#include "net/firewall.h"

struct Status {
    enum class Kind {
        stopped,          // no server runs
        waiting,          // the port listens, no phone is connected
        start_failed,     // `detail`: the system's words for why the port did not open
        phone_connected,  // `detail`: the phone's address
        accepted,         // `detail`: the code, being typed
        not_typed,        // `detail`: the code; `keyboard`: why it was not typed
        keyboard_failed,  // `keyboard`: what typing reported
        firewall_closed,  // waiting, but `firewall` says why no phone will get through
        asking_desktop,   // the desktop asks the user to let the receiver type
    };
    Kind kind = Kind::stopped;
    std::string detail;
    KeyboardError keyboard{};
    net::Inbound firewall = net::Inbound::unknown;
    // A code whose typing failed partway (`detail`: the code): how many of
    // its characters the window got.
    std::size_t typed = 0, total = 0;

    static Status waiting() { return {Kind::waiting, {}, {}, {}}; }
    static Status start_failed(std::string why) {
        return {Kind::start_failed, std::move(why), {}, {}};
    }
    static Status phone(std::string address) {
        return {Kind::phone_connected, std::move(address), {}, {}};
    }
    static Status accepted(std::string code) { return {Kind::accepted, std::move(code), {}, {}}; }
    static Status not_typed(KeyboardError why, std::string code) {
        return {Kind::not_typed, std::move(code), std::move(why), {}};
    }
    static Status keyboard_failed(KeyboardError e) {
        return {Kind::keyboard_failed, {}, std::move(e), {}};
    }
    // A code cut off after `typed` of its `total` characters: no Enter followed.
    static Status typing_failed(KeyboardError e, std::string code, std::size_t typed,
                                std::size_t total) {
        return {Kind::keyboard_failed, std::move(code), std::move(e), {}, typed, total};
    }
    static Status asking_desktop() { return {Kind::asking_desktop, {}, {}, {}}; }
    static Status firewall_closed(net::Inbound why) { return {Kind::firewall_closed, {}, {}, why}; }

    bool operator==(const Status&) const = default;
};

using SharedStatus = SharedCell<Status>;
