// What the socket seam does the same on every platform: literal endpoints and
// the sequences of calls; the calls themselves are in net_posix/net_win32.
#include "net/net.h"

#include <charconv>

#include "net/net_os.h"

namespace net {
namespace {
// A decimal number without sign or leading zeros, at most `max`.
std::optional<unsigned> parse_decimal(std::string_view s, unsigned max) {
    if (s.empty() || s.size() > 5 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    unsigned v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size() || v > max) return std::nullopt;
    return v;
}
}  // namespace

std::optional<Ipv4Endpoint> parse_endpoint(std::string_view text) {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto port = parse_decimal(text.substr(colon + 1), 65535);
    if (!port) return std::nullopt;
    Ipv4Endpoint e;
    e.port = static_cast<std::uint16_t>(*port);
    std::string_view host = text.substr(0, colon);
    for (int i = 0; i < 4; ++i) {
        auto dot = i < 3 ? host.find('.') : host.size();
        if (dot == std::string_view::npos) return std::nullopt;
        auto octet = parse_decimal(host.substr(0, dot), 255);
        if (!octet) return std::nullopt;
        e.address[i] = static_cast<std::uint8_t>(*octet);
        host.remove_prefix(i < 3 ? dot + 1 : dot);
    }
    if (!host.empty()) return std::nullopt;
    return e;
}

std::string format_address(const Ipv4Endpoint& e) {
    return std::to_string(e.address[0]) + '.' + std::to_string(e.address[1]) + '.' +
           std::to_string(e.address[2]) + '.' + std::to_string(e.address[3]);
}

std::string format_endpoint(const Ipv4Endpoint& e) {
    return format_address(e) + ':' + std::to_string(e.port);
}

Result<Socket, OsError> open_tcp_listener(const Ipv4Endpoint& at, int backlog) {
    auto s = os::new_socket(os::Kind::stream);
    if (!s) return s;
    os::prepare_listener(s.value());
    if (auto r = os::bind_to(s.value(), at); !r) return fail(r.error());
    if (auto r = os::listen_on(s.value(), backlog); !r) return fail(r.error());
    return s;
}

Result<Socket, OsError> open_udp(const Ipv4Endpoint& bind_at) {
    auto s = os::new_socket(os::Kind::datagram);
    if (!s) return s;
    if (auto r = os::bind_to(s.value(), bind_at); !r) return fail(r.error());
    return s;
}

Result<Ipv4Endpoint, OsError> udp_local_endpoint_toward(const Ipv4Endpoint& bind_at,
                                                        const Ipv4Endpoint& target) {
    auto s = open_udp(bind_at);
    if (!s) return fail(s.error());
    if (auto c = connect_to(s.value(), target); !c) return fail(c.error());
    return local_endpoint(s.value());
}

}  // namespace net
