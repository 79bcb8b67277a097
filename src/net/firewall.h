// Whether the system's firewall lets a phone reach a listening port of this
// program. Only Windows has a firewall a program can ask (firewall_win32.cpp);
// elsewhere the answer is "unknown". What the answer is follows from the
// firewall's settings and rules by a pure function, tested with a table.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace net {

enum class Inbound {
    open,             // a phone gets through, or the firewall is off
    unknown,          // nothing to ask, or the firewall could not be asked
    blocks_all,       // the network's profile blocks every incoming connection
    blocked_by_rule,  // a block rule for this program or port (a cancelled first-run prompt)
    public_network,   // the network is "Public" and the program is allowed on private ones only
    no_rule,          // the firewall blocks what it has no rule for, and there is none
};

// The profile bits of the Windows firewall (NET_FW_PROFILE2_*).
inline constexpr long PROFILE_DOMAIN = 1, PROFILE_PRIVATE = 2, PROFILE_PUBLIC = 4;
inline constexpr int PROTOCOL_TCP = 6, PROTOCOL_ANY = 256;

struct FirewallProfile {
    long type = PROFILE_PRIVATE;
    bool enabled = true;
    bool block_all_inbound = false;
    bool allow_by_default = false;  // the inbound default action
};

struct FirewallRule {
    bool enabled = true;
    bool inbound = true;
    bool allow = true;
    int protocol = PROTOCOL_TCP;
    std::string local_ports = "*";  // "*", or numbers and ranges: "80,443,38000-38999"
    std::string application;        // the program's path, environment expanded; empty: any
    // An app container's package (its SID) or a service ("*": every service):
    // the rule holds for that package or those services only.
    std::string package, service;
    // "*", or a list of addresses, ranges and keywords ("LocalSubnet", ...).
    std::string local_addresses = "*", remote_addresses = "*";
    // "All", or a list of "Lan", "Wireless" and "RemoteAccess".
    std::string interface_types = "All";
    long profiles = 0x7FFFFFFF;  // the profiles it holds on
};

struct FirewallFacts {
    long active_profiles = 0;  // the networks' profiles now
    std::vector<FirewallProfile> profiles;
    std::vector<FirewallRule> rules;
    std::string program;  // this program's path
};

// Whether an inbound TCP connection to `port` of `facts.program` gets through on
// an active profile; where none lets it, the most telling reason why.
Inbound inbound_verdict(const FirewallFacts& facts, std::uint16_t port);

// The verdict's name, for the log.
const char* inbound_name(Inbound i);

// Asks the system's firewall. May take a while (Windows lists every rule): not
// for the window thread. A Stop ends it between two rules (unknown).
Inbound check_inbound(std::uint16_t port, std::stop_token stop = {});

// Watches what the verdict follows from: the firewall's rules and settings
// (the user's answer to a first-run prompt adds a rule) and the networks (a
// network of another kind).
class FirewallWatch {
  public:
    // Nothing where there is nothing to watch.
    static std::unique_ptr<FirewallWatch> open();
    virtual ~FirewallWatch() = default;
    // Until something watched may have changed (true) or a Stop (false).
    virtual bool changed(std::stop_token stop) = 0;
};

}  // namespace net
