// Whether the firewall lets a phone in, from its settings and rules: the
// cases users meet (an installer's private-only rule on a "Public" network, the
// block rules a cancelled first-run prompt leaves, the firewall off).
#include "net/firewall.h"

#include <gtest/gtest.h>

namespace {

using net::FirewallFacts;
using net::FirewallProfile;
using net::FirewallRule;
using net::Inbound;

// This path goes both into the rules built below and into the facts as the receiver's own program,
// so a rule matches by default. A case about another program has to overwrite r.application.
constexpr const char* EXE = "C:\\Program Files\\Vantor Receiver\\vantor-receiver.exe";
// Tied to the text "38300" in installers_rule() and to the range 38000-38999 in
// RuleForAnyProgramOnThePort. Changing the number alone would leave those rules on other ports,
// and cases that expect open would no longer describe a match.
constexpr std::uint16_t PORT = 38300;

// The three flags are positional: firewall on, block all inbound, allow inbound by default.
// FirewallOff, BlockAllInbound and AllowByDefault each flip one of them. As all are bool,
// reordering the fields of FirewallProfile would still compile but change what the cases mean.
FirewallProfile profile(long type) { return {type, true, false, false}; }

// The installer's rule: this program, TCP 38300, private networks.
FirewallRule installers_rule() {
    // Fields not set here keep the defaults of FirewallRule, and the cases lean on them: the rule
    // has to start out enabled, inbound and allowing for the first case to expect open.
    FirewallRule r;
    r.local_ports = "38300";
    r.application = EXE;
    // Private only, so the same rule gives open on a private network and public_network on a
    // public one.
    r.profiles = net::PROFILE_PRIVATE;
    return r;
}

// What a cancelled first-run prompt leaves: block this program, public networks.
FirewallRule prompt_block(long profiles = net::PROFILE_PUBLIC) {
    FirewallRule r;
    // This turns the default allowing rule into a block. No port is set, so the block is expected
    // to cover PORT too: BlockRuleWinsOverAllow expects it to beat the allow rule that names
    // 38300.
    r.allow = false;
    r.application = EXE;
    // A bit mask, so one rule can cover several kinds of network, as in PROFILE_PRIVATE |
    // PROFILE_PUBLIC for the prompt cancelled on both.
    r.profiles = profiles;
    return r;
}

// Makes a variant of a rule inside a braced list, where no statement could go. The rule is taken
// by value, so the change touches only this copy. The change is a plain function pointer, which a
// lambda converts to only if it captures nothing.
FirewallRule with(FirewallRule r, void (*change)(FirewallRule&)) {
    change(r);
    return r;
}

struct Case {
    // Also becomes the last part of the test's name, so it must be unique in the suite and hold
    // only letters, digits and underscores.
    const char* what;
    // Bit mask of the networks connected now, apart from the settings in profiles, which may also
    // describe inactive ones. Two bits stand for two networks at once, and 0 for none, where the
    // verdict is unknown.
    long active;
    std::vector<FirewallProfile> profiles;
    std::vector<FirewallRule> rules;
    Inbound expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it, a failure would show the parameter as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class FirewallVerdict : public ::testing::TestWithParam<Case> {};

TEST_P(FirewallVerdict, SaysWhetherAPhoneGetsIn) {
    const Case& c = GetParam();
    // The facts are plain data, so the verdict is worked out without asking the real firewall, and
    // the outcome doesn't depend on the machine's own settings.
    const FirewallFacts facts{c.active, c.profiles, c.rules, EXE};
    EXPECT_EQ(net::inbound_verdict(facts, PORT), c.expected);
}

// Each profile has its firewall on, without block-all or allow-by-default, so in cases that use
// this list the rules and the active networks decide the verdict.
const std::vector<FirewallProfile> ALL = {
    profile(net::PROFILE_DOMAIN), profile(net::PROFILE_PRIVATE), profile(net::PROFILE_PUBLIC)};

// With two networks active, one that lets the phone in is enough: private | public with the
// private rule gives open. For domain | public the private rule applies to neither and the block
// covers both, giving blocked_by_rule.
INSTANTIATE_TEST_SUITE_P(
    Settings, FirewallVerdict,
    ::testing::Values(
        Case{"PrivateNetworkWithTheInstallersRule",
             net::PROFILE_PRIVATE,
             ALL,
             {installers_rule()},
             Inbound::open},
        Case{"PublicNetworkWithThePrivateOnlyRule",
             net::PROFILE_PUBLIC,
             ALL,
             {installers_rule()},
             Inbound::public_network},
        Case{"PublicNetworkWithoutAnyRule", net::PROFILE_PUBLIC, ALL, {}, Inbound::no_rule},
        Case{"PrivateNetworkWithoutAnyRule", net::PROFILE_PRIVATE, ALL, {}, Inbound::no_rule},
        // A prompt answered for private networks allows there and blocks on
        // public ones: making the network private lets the phone in.
        Case{"PromptAnsweredForPrivateOnAPublicNetwork",
             net::PROFILE_PUBLIC,
             ALL,
             {installers_rule(), prompt_block()},
             Inbound::public_network},
        Case{"CancelledPromptOnAPublicNetwork",
             net::PROFILE_PUBLIC,
             ALL,
             {prompt_block(net::PROFILE_PRIVATE | net::PROFILE_PUBLIC)},
             Inbound::blocked_by_rule},
        Case{"BlockRuleWinsOverAllow",
             net::PROFILE_PRIVATE,
             ALL,
             {installers_rule(), prompt_block(net::PROFILE_PRIVATE)},
             Inbound::blocked_by_rule},
        Case{"BlockRuleForAnotherProgram",
             net::PROFILE_PRIVATE,
             ALL,
             {installers_rule(),
              with(prompt_block(net::PROFILE_PRIVATE),
                   [](FirewallRule& r) { r.application = "C:\\Games\\game.exe"; })},
             Inbound::open},
        Case{"DisabledBlockRule",
             net::PROFILE_PRIVATE,
             ALL,
             {installers_rule(),
              with(prompt_block(net::PROFILE_PRIVATE), [](FirewallRule& r) { r.enabled = false; })},
             Inbound::open},
        Case{"FirewallOff",
             net::PROFILE_PUBLIC,
             {profile(net::PROFILE_PRIVATE), {net::PROFILE_PUBLIC, false, false, false}},
             {},
             Inbound::open},
        Case{"BlockAllInbound",
             net::PROFILE_PRIVATE,
             {{net::PROFILE_PRIVATE, true, true, false}},
             {installers_rule()},
             Inbound::blocks_all},
        Case{"AllowByDefault",
             net::PROFILE_PUBLIC,
             {{net::PROFILE_PUBLIC, true, false, true}},
             {},
             Inbound::open},
        Case{"RuleForAnyProgramOnThePort",
             net::PROFILE_PUBLIC,
             ALL,
             {with(FirewallRule{}, [](FirewallRule& r) { r.local_ports = "80,38000-38999"; })},
             Inbound::open},
        Case{"RuleForOtherPorts",
             net::PROFILE_PRIVATE,
             ALL,
             {with(FirewallRule{}, [](FirewallRule& r) { r.local_ports = "80, 443,RPC"; })},
             Inbound::no_rule},
        Case{"RuleForUdpOnly",
             net::PROFILE_PRIVATE,
             ALL,
             {with(installers_rule(), [](FirewallRule& r) { r.protocol = 17; })},
             Inbound::no_rule},
        Case{"RuleForAnyProtocol",
             net::PROFILE_PRIVATE,
             ALL,
             {with(installers_rule(),
                   [](FirewallRule& r) {
                       r.protocol = net::PROTOCOL_ANY;
                       // Replaces the "38300" from installers_rule(), so the case needs both
                       // wildcards to match: any protocol has to include TCP, and "*" has to
                       // include PORT.
                       r.local_ports = "*";
                   })},
             Inbound::open},
        Case{"OutboundRuleDoesNotCount",
             net::PROFILE_PRIVATE,
             ALL,
             {with(installers_rule(), [](FirewallRule& r) { r.inbound = false; })},
             Inbound::no_rule},
        Case{"PathInOtherCaseAndSlashes",
             net::PROFILE_PRIVATE,
             ALL,
             {with(installers_rule(),
                   [](FirewallRule& r) {
                       // Differs from EXE in the drive letter, the slashes and the case of the
                       // names, yet means the same file on Windows. An exact string comparison
                       // would miss it and give no_rule.
                       r.application = "c:/program files/vantor receiver/VANTOR-RECEIVER.EXE";
                   })},
             Inbound::open},
        Case{"TwoNetworksOneLetsIn",
             net::PROFILE_PRIVATE | net::PROFILE_PUBLIC,
             ALL,
             {installers_rule()},
             Inbound::open},
        Case{"TwoNetworksNeitherLetsIn",
             net::PROFILE_DOMAIN | net::PROFILE_PUBLIC,
             ALL,
             {installers_rule(), prompt_block(net::PROFILE_DOMAIN | net::PROFILE_PUBLIC)},
             Inbound::blocked_by_rule},
        // Store apps and services carry inbound rules for any program path:
        // theirs, not ours.
        Case{"StoreAppsRuleForNoProgram",
             net::PROFILE_PRIVATE,
             ALL,
             {with(FirewallRule{},
                   [](FirewallRule& r) {
                       // Application and ports stay unset, so the package is all that sets this
                       // rule apart from one open to any program. If it were ignored, the rule
                       // would count as ours and the verdict would be open.
                       r.package = "S-1-15-2-1239072475-3687740317-1842961305-3395936705";
                   })},
             Inbound::no_rule},
        Case{"ServicesRule",
             net::PROFILE_PRIVATE,
             ALL,
             {with(FirewallRule{}, [](FirewallRule& r) { r.service = "*"; })},
             Inbound::no_rule},
        Case{"RuleForRemoteAccessLinksOnly",
             net::PROFILE_PRIVATE,
             ALL,
             {with(installers_rule(), [](FirewallRule& r) { r.interface_types = "RemoteAccess"; })},
             Inbound::no_rule},
        Case{"BlockRuleForWirelessLinks",
             net::PROFILE_PRIVATE,
             ALL,
             {installers_rule(), with(prompt_block(net::PROFILE_PRIVATE),
                                      [](FirewallRule& r) { r.interface_types = "Lan,Wireless"; })},
             Inbound::blocked_by_rule},
        // A block rule for some addresses leaves the other phones to the allow rule.
        Case{"BlockRuleForSomeRemoteAddresses",
             net::PROFILE_PRIVATE,
             ALL,
             {installers_rule(),
              with(prompt_block(net::PROFILE_PRIVATE),
                   [](FirewallRule& r) { r.remote_addresses = "10.1.2.3,192.168.7.0/24"; })},
             Inbound::open},
        Case{"BlockRuleForTheLocalSubnet",
             net::PROFILE_PRIVATE,
             ALL,
             {installers_rule(), with(prompt_block(net::PROFILE_PRIVATE),
                                      [](FirewallRule& r) { r.remote_addresses = "LocalSubnet"; })},
             Inbound::blocked_by_rule},
        Case{"BlockRuleForOneOfOurAddresses",
             net::PROFILE_PRIVATE,
             ALL,
             {installers_rule(), with(prompt_block(net::PROFILE_PRIVATE),
                                      [](FirewallRule& r) { r.local_addresses = "10.0.0.5"; })},
             Inbound::open},
        Case{"NoActiveProfile", 0, ALL, {}, Inbound::unknown}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
