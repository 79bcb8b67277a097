#include "net/firewall.h"

#include <cctype>
#include <charconv>
#include <string_view>
#include <vector>

namespace net {

namespace {

// The items of a comma-separated list, trimmed.
std::vector<std::string_view> items(std::string_view list) {
    std::vector<std::string_view> out;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        out.push_back(item);
    }
    return out;
}

bool port_listed(std::string_view ports, std::uint16_t port) {
    if (ports.empty() || ports == "*") return true;
    for (const std::string_view item : items(ports)) {
        if (item == "*") return true;
        unsigned low = 0, high = 0;
        const char* end = item.data() + item.size();
        auto [p, ec] = std::from_chars(item.data(), end, low);
        if (ec != std::errc{}) continue;  // a keyword: "RPC", "IPHTTPS", ...
        high = low;
        if (p != end && *p == '-') {
            auto [q, ec2] = std::from_chars(p + 1, end, high);
            if (ec2 != std::errc{} || q != end) continue;
        } else if (p != end) {
            continue;
        }
        if (low <= port && port <= high) return true;
    }
    return false;
}

std::string folded(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c == '/') c = '\\';
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Whether a comma-separated list holds `item` (lower case), in any case.
bool lists(std::string_view list, std::string_view item) {
    for (const std::string_view one : items(list))
        if (folded(one) == item) return true;
    return false;
}

bool any_address(std::string_view addresses) { return addresses.empty() || lists(addresses, "*"); }

// A phone comes over the LAN or Wi-Fi, never a dial-up or VPN link.
bool for_phones(const FirewallRule& r) {
    return r.interface_types.empty() || lists(r.interface_types, "all") ||
           lists(r.interface_types, "lan") || lists(r.interface_types, "wireless");
}

bool for_this(const FirewallRule& r, std::uint16_t port, const std::string& program) {
    return r.enabled && r.inbound && (r.protocol == PROTOCOL_TCP || r.protocol == PROTOCOL_ANY) &&
           port_listed(r.local_ports, port) &&
           (r.application.empty() || folded(r.application) == program) &&
           // A Store app's rule or a service's is theirs, not any program's.
           r.package.empty() && r.service.empty() && for_phones(r);
}

// A block rule stops every phone only when it holds for every address they
// come from (their own subnet included) and every address of ours.
bool blocks_every_phone(const FirewallRule& r) {
    return any_address(r.local_addresses) &&
           (any_address(r.remote_addresses) || lists(r.remote_addresses, "localsubnet"));
}

Inbound on_profile(const FirewallFacts& f, const FirewallProfile& p, std::uint16_t port,
                   const std::string& program) {
    if (!p.enabled) return Inbound::open;
    if (p.block_all_inbound) return Inbound::blocks_all;
    bool allowed = false, allowed_elsewhere = false, blocked = false;
    for (const FirewallRule& r : f.rules) {
        if (!for_this(r, port, program)) continue;
        if (!(r.profiles & p.type)) {
            allowed_elsewhere = allowed_elsewhere || r.allow;
            continue;
        }
        // Windows lets a block rule win over any allow rule; one for some
        // addresses only leaves the rest to the others. An allow rule for
        // some addresses may well be for the phones: it is not doubted.
        if (!r.allow) {
            blocked = blocked || blocks_every_phone(r);
        } else {
            allowed = true;
        }
    }
    // A first-run prompt answered for private networks leaves an allow rule
    // for them and a block rule for public ones: on a public network making
    // it private is the way in.
    const bool public_only = p.type == PROFILE_PUBLIC && allowed_elsewhere;
    if (blocked) return public_only ? Inbound::public_network : Inbound::blocked_by_rule;
    if (allowed || p.allow_by_default) return Inbound::open;
    return public_only ? Inbound::public_network : Inbound::no_rule;
}

// The lower, the more the user can do about it directly.
int telling(Inbound i) {
    switch (i) {
        case Inbound::blocks_all:
            return 0;
        case Inbound::blocked_by_rule:
            return 1;
        case Inbound::public_network:
            return 2;
        case Inbound::no_rule:
            return 3;
        case Inbound::open:
        case Inbound::unknown:
            break;
    }
    return 4;
}

}  // namespace

const char* inbound_name(Inbound i) {
    switch (i) {
        case Inbound::open:
            return "open";
        case Inbound::unknown:
            return "unknown";
        case Inbound::blocks_all:
            return "the network's profile blocks every incoming connection";
        case Inbound::blocked_by_rule:
            return "a block rule";
        case Inbound::public_network:
            return "a Public network, the program allowed on private ones only";
        case Inbound::no_rule:
            return "no rule lets the phone in";
    }
    return "?";
}

Inbound inbound_verdict(const FirewallFacts& f, std::uint16_t port) {
    const std::string program = folded(f.program);
    Inbound worst = Inbound::unknown;
    for (const FirewallProfile& p : f.profiles) {
        if (!(p.type & f.active_profiles)) continue;
        const Inbound v = on_profile(f, p, port, program);
        // With several networks at once the phone may come through any of
        // them: one that lets it in is enough to say nothing.
        if (v == Inbound::open) return Inbound::open;
        if (telling(v) < telling(worst)) worst = v;
    }
    return worst;
}

}  // namespace net
