// The address shown to the phone: the kind of each adapter from what the
// system says of it, and the choice among them. The real calls are run in
// network namespaces by tests/net/address_netns_test.py.
#include "receiver/address.h"

#include <gtest/gtest.h>

#include <vector>

#include "support.h"

namespace {

using net::Adapter;
using net::AdapterKind;
using From = ChosenAddress::From;

struct LinuxKindCase {
    const char* what;
    net::LinuxLink link;
    AdapterKind kind;
};
void PrintTo(const LinuxKindCase& c, std::ostream* os) { *os << c.what; }

class LinuxKind : public ::testing::TestWithParam<LinuxKindCase> {};

TEST_P(LinuxKind, FollowsTheLinkFacts) {
    EXPECT_EQ(net::classify(GetParam().link), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinuxKind,
    ::testing::Values(
        LinuxKindCase{"ethernet", {.name = "enp3s0", .arp_type = 1}, AdapterKind::lan},
        LinuxKindCase{"wifi", {.name = "wlan0", .arp_type = 1}, AdapterKind::lan},
        LinuxKindCase{"veth", {.name = "veth0", .arp_type = 1}, AdapterKind::lan},
        LinuxKindCase{"loopback", {.name = "lo", .arp_type = 772}, AdapterKind::loopback},
        LinuxKindCase{"tun", {.name = "tun0", .arp_type = 65534, .tun = true}, AdapterKind::tunnel},
        LinuxKindCase{"wireguard", {.name = "wg0", .arp_type = 65534}, AdapterKind::tunnel},
        LinuxKindCase{"ppp", {.name = "ppp0", .arp_type = 512}, AdapterKind::tunnel},
        LinuxKindCase{"gre", {.name = "gre1", .arp_type = 778}, AdapterKind::tunnel},
        LinuxKindCase{"tap", {.name = "tap0", .arp_type = 1, .tun = true}, AdapterKind::tunnel},
        LinuxKindCase{"docker",
                      {.name = "docker0", .arp_type = 1, .bridge = true},
                      AdapterKind::virtual_switch},
        LinuxKindCase{"compose",
                      {.name = "br-4f1c2a", .arp_type = 1, .bridge = true},
                      AdapterKind::virtual_switch},
        LinuxKindCase{"libvirt",
                      {.name = "virbr0", .arp_type = 1, .bridge = true},
                      AdapterKind::virtual_switch},
        LinuxKindCase{"vbox", {.name = "vboxnet0", .arp_type = 1}, AdapterKind::virtual_switch},
        LinuxKindCase{"vmware", {.name = "vmnet8", .arp_type = 1}, AdapterKind::virtual_switch},
        LinuxKindCase{"emptybridge",
                      {.name = "br0", .arp_type = 1, .bridge = true},
                      AdapterKind::virtual_switch},
        LinuxKindCase{
            "lanbridge",
            {.name = "br0", .arp_type = 1, .bridge = true, .bridge_has_physical_port = true},
            AdapterKind::lan}),
    [](const auto& info) { return std::string(info.param.what); });

struct WindowsKindCase {
    const char* what;
    net::WindowsAdapter adapter;
    AdapterKind kind;
};
void PrintTo(const WindowsKindCase& c, std::ostream* os) { *os << c.what; }

class WindowsKind : public ::testing::TestWithParam<WindowsKindCase> {};

TEST_P(WindowsKind, FollowsTheAdapterFacts) {
    EXPECT_EQ(net::classify(GetParam().adapter), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, WindowsKind,
    ::testing::Values(
        WindowsKindCase{
            "ethernet", {6, "Ethernet", "Realtek PCIe GbE Family Controller"}, AdapterKind::lan},
        WindowsKindCase{"wifi", {71, "Wi-Fi", "Intel(R) Wi-Fi 6 AX201 160MHz"}, AdapterKind::lan},
        WindowsKindCase{"loopback", {24, "Loopback Pseudo-Interface 1", ""}, AdapterKind::loopback},
        WindowsKindCase{
            "tunnel", {131, "Teredo", "Teredo Tunneling Pseudo-Interface"}, AdapterKind::tunnel},
        WindowsKindCase{"ppp", {23, "Office VPN", "WAN Miniport (L2TP)"}, AdapterKind::tunnel},
        WindowsKindCase{"wireguard", {53, "wg0", "WireGuard Tunnel"}, AdapterKind::tunnel},
        WindowsKindCase{
            "openvpn", {6, "Ethernet 3", "TAP-Windows Adapter V9"}, AdapterKind::tunnel},
        WindowsKindCase{"wsl",
                        {6, "vEthernet (WSL)", "Hyper-V Virtual Ethernet Adapter"},
                        AdapterKind::virtual_switch},
        // Hyper-V's external switch carries the LAN, with its gateway; the
        // default and internal switches have none.
        WindowsKindCase{"hyperv_external",
                        {6, "vEthernet (External)", "Hyper-V Virtual Ethernet Adapter #2", true},
                        AdapterKind::lan},
        WindowsKindCase{
            "hyperv_default",
            {6, "vEthernet (Default Switch)", "Hyper-V Virtual Ethernet Adapter", false},
            AdapterKind::virtual_switch},
        WindowsKindCase{"vbox",
                        {6, "Ethernet 2", "VirtualBox Host-Only Ethernet Adapter"},
                        AdapterKind::virtual_switch},
        WindowsKindCase{
            "vmware",
            {6, "VMware Network Adapter VMnet8", "VMware Virtual Ethernet Adapter for VMnet8"},
            AdapterKind::virtual_switch},
        // Under Wine: the Linux names, a tun device as "other".
        WindowsKindCase{"winetun", {1, "tun0", "tun0"}, AdapterKind::tunnel},
        WindowsKindCase{"winedocker", {6, "docker0", "docker0"}, AdapterKind::virtual_switch},
        WindowsKindCase{"wineeth", {6, "eth0", "eth0"}, AdapterKind::lan}),
    [](const auto& info) { return std::string(info.param.what); });

Adapter lan(const char* name, net::Ipv4Address a, bool gateway = false) {
    return {name, a, AdapterKind::lan, true, gateway};
}
Adapter tunnel(const char* name, net::Ipv4Address a, bool gateway = false) {
    return {name, a, AdapterKind::tunnel, true, gateway};
}
Adapter bridge(const char* name, net::Ipv4Address a) {
    return {name, a, AdapterKind::virtual_switch, true, false};
}
Adapter down(Adapter a) {
    a.up = false;
    return a;
}
const Adapter LOOPBACK{"lo", {127, 0, 0, 1}, AdapterKind::loopback, true, false};

struct ChoiceCase {
    const char* what;
    std::optional<net::Ipv4Address> probe;
    std::vector<Adapter> adapters;
    ChosenAddress expected;
};
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.what; }

class AddressChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(AddressChoice, ShowsWhatAPhoneOnTheLanCanReach) {
    const ChoiceCase& c = GetParam();
    EXPECT_EQ(choose_address(c.probe, c.adapters), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Networks, AddressChoice,
    ::testing::Values(
        ChoiceCase{"LanWithGateway",
                   net::Ipv4Address{192, 168, 50, 10},
                   {LOOPBACK, lan("eth0", {192, 168, 50, 10}, true)},
                   {"192.168.50.10", From::probe, "eth0"}},
        ChoiceCase{"LanWithoutGateway",
                   std::nullopt,
                   {LOOPBACK, lan("eth0", {192, 168, 50, 10})},
                   {"192.168.50.10", From::adapter, "eth0"}},
        ChoiceCase{"TunnelHoldsTheDefaultRoute",
                   net::Ipv4Address{10, 8, 0, 2},
                   {LOOPBACK, lan("eth0", {192, 168, 50, 10}), tunnel("tun0", {10, 8, 0, 2}, true)},
                   {"192.168.50.10", From::adapter, "eth0"}},
        ChoiceCase{"ContainerBridgeBesideLanWithoutGateway",
                   std::nullopt,
                   {LOOPBACK, bridge("docker0", {172, 17, 0, 1}), lan("eth0", {192, 168, 50, 10})},
                   {"192.168.50.10", From::adapter, "eth0"}},
        ChoiceCase{"OnlyATunnel",
                   net::Ipv4Address{10, 8, 0, 2},
                   {LOOPBACK, tunnel("tun0", {10, 8, 0, 2}, true)},
                   {"10.8.0.2", From::adapter, "tun0"}},
        ChoiceCase{"TunnelBeforeBridge",
                   std::nullopt,
                   {bridge("virbr0", {192, 168, 122, 1}), tunnel("wg0", {10, 6, 0, 2})},
                   // Both are on this computer; the tie goes to the system's order.
                   {"192.168.122.1", From::adapter, "virbr0"}},
        ChoiceCase{"NothingAtAll", std::nullopt, {LOOPBACK}, {"?.?.?.?", From::none, {}}},
        ChoiceCase{"NoAdaptersListed", std::nullopt, {}, {"?.?.?.?", From::none, {}}},
        ChoiceCase{"LinkLocalNeverShown",
                   std::nullopt,
                   {LOOPBACK, lan("eth0", {169, 254, 3, 4})},
                   {"?.?.?.?", From::none, {}}},
        ChoiceCase{"LinkLocalProbeFallsBack",
                   net::Ipv4Address{169, 254, 3, 4},
                   {lan("eth1", {169, 254, 3, 4}), lan("eth0", {192, 168, 1, 5})},
                   {"192.168.1.5", From::adapter, "eth0"}},
        ChoiceCase{"LoopbackProbeFallsBack",
                   net::Ipv4Address{127, 0, 0, 1},
                   {LOOPBACK, lan("eth0", {192, 168, 1, 5})},
                   {"192.168.1.5", From::adapter, "eth0"}},
        ChoiceCase{"DownAdapterLast",
                   std::nullopt,
                   {down(lan("eth0", {192, 168, 1, 5})), tunnel("tun0", {10, 8, 0, 2})},
                   {"10.8.0.2", From::adapter, "tun0"}},
        ChoiceCase{"OnlyADownAdapter",
                   std::nullopt,
                   {down(lan("eth0", {192, 168, 1, 5}))},
                   {"192.168.1.5", From::adapter, "eth0"}},
        ChoiceCase{"PrivateBeforePublic",
                   std::nullopt,
                   {lan("eth1", {203, 0, 113, 9}), lan("eth0", {172, 20, 1, 5})},
                   {"172.20.1.5", From::adapter, "eth0"}},
        ChoiceCase{"NotPrivate172",
                   std::nullopt,
                   {lan("eth1", {172, 32, 1, 5}), lan("eth0", {10, 1, 2, 3})},
                   {"10.1.2.3", From::adapter, "eth0"}},
        ChoiceCase{"DefaultRouteBeforeNone",
                   std::nullopt,
                   {lan("eth1", {192, 168, 7, 2}), lan("wlan0", {192, 168, 1, 5}, true)},
                   {"192.168.1.5", From::adapter, "wlan0"}},
        ChoiceCase{"ProbeOnALanAdapterWins",
                   net::Ipv4Address{203, 0, 113, 9},
                   {lan("eth0", {192, 168, 1, 5}), lan("eth1", {203, 0, 113, 9}, true)},
                   {"203.0.113.9", From::probe, "eth1"}},
        ChoiceCase{"ProbeTheListLacks",
                   net::Ipv4Address{192, 168, 1, 5},
                   {},
                   {"192.168.1.5", From::probe, {}}},
        ChoiceCase{"ProbeOnABridge",
                   net::Ipv4Address{172, 17, 0, 1},
                   {bridge("docker0", {172, 17, 0, 1}), lan("eth0", {192, 168, 50, 10})},
                   {"192.168.50.10", From::adapter, "eth0"}}),
    [](const auto& info) { return std::string(info.param.what); });

// The probe over loopback: its route's local address, without a port, or
// nothing when the socket cannot be made.
TEST(AddressProbe, ReportsTheRouteAddressOrNothing) {
    using testing_support::loopback;
    EXPECT_EQ(probe_local_address(PROBE_BIND_AT, loopback(9)), (net::Ipv4Address{127, 0, 0, 1}));
    auto holder = net::open_udp(loopback(0));
    ASSERT_TRUE(holder.ok());
    const auto held = net::local_endpoint(holder.value()).value();
    EXPECT_EQ(probe_local_address(held, loopback(9)), std::nullopt);
}

// The real list of this machine's adapters: loopback is always there, and
// known as such.
TEST(Adapters, ListTheLoopbackAdapter) {
    const auto listed = net::list_adapters();
    ASSERT_TRUE(listed.ok()) << listed.error().code;
    bool found = false;
    for (const Adapter& a : listed.value())
        if (a.address == net::Ipv4Address{127, 0, 0, 1}) found = a.kind == AdapterKind::loopback;
    EXPECT_TRUE(found);
}

}  // namespace
