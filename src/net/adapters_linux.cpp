// The adapters as Linux lists them: getifaddrs for the addresses and flags,
// /sys/class/net for what kind of link each is, /proc/net/route for the
// default route (all of the calling thread's network namespace).
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "net/adapters.h"

namespace net {

namespace {

namespace fs = std::filesystem;

unsigned read_arp_type(const fs::path& link) {
    std::ifstream in(link / "type");
    unsigned type = 1;
    in >> type;
    return type;
}

bool has_physical_port(const fs::path& link) {
    std::error_code ec;
    for (const auto& port : fs::directory_iterator(link / "brif", ec)) {
        // A real network card has a device behind it; veth, tap and dummy do not.
        if (fs::exists(fs::path("/sys/class/net") / port.path().filename() / "device", ec))
            return true;
    }
    return false;
}

AdapterKind kind_of(const std::string& name) {
    const fs::path link = fs::path("/sys/class/net") / name;
    std::error_code ec;
    const bool bridge = fs::exists(link / "bridge", ec);
    return classify(LinuxLink{.name = name,
                              .arp_type = read_arp_type(link),
                              .tun = fs::exists(link / "tun_flags", ec),
                              .bridge = bridge,
                              .bridge_has_physical_port = bridge && has_physical_port(link)});
}

// The interfaces that a default route (destination 0.0.0.0/0) leaves through.
std::set<std::string> default_route_interfaces() {
    std::set<std::string> found;
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
        if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >>
              mask))
            continue;
        if (destination == "00000000" && mask == "00000000") found.insert(iface);
    }
    return found;
}

}  // namespace

Result<std::vector<Adapter>, OsError> list_adapters() {
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) return fail(OsError{errno});
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> all(raw, &::freeifaddrs);
    const std::set<std::string> defaults = default_route_interfaces();
    std::vector<Adapter> adapters;
    for (const ifaddrs* i = all.get(); i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_name) continue;
        Adapter a;
        a.name = i->ifa_name;
        // An alias ("eth0:1") is a second address of the same link.
        const std::string link = a.name.substr(0, a.name.find(':'));
        sockaddr_in sa{};
        std::memcpy(&sa, i->ifa_addr, sizeof sa);
        std::memcpy(a.address.data(), &sa.sin_addr.s_addr, 4);
        a.kind = (i->ifa_flags & IFF_LOOPBACK) ? AdapterKind::loopback : kind_of(link);
        // IFF_RUNNING is the carrier (RFC 2863 "up"): a cable in, a tun held open.
        a.up = (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING);
        a.default_route = defaults.contains(link);
        adapters.push_back(std::move(a));
    }
    return adapters;
}

}  // namespace net
