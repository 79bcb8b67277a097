#include "server/net.h"

#include <errno.h>
#include <gtest/gtest.h>

#include "app/address.h"
#include "server/os_error.h"
#include "support.h"

namespace {

using namespace testing_support;

struct EndpointCase {
    const char* text;
    bool ok;
    net::Ipv4Endpoint want;
};

// Test logs name the case, not its bytes.
void PrintTo(const EndpointCase& c, std::ostream* os) { *os << c.text; }

class EndpointParsing : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(EndpointParsing, ReadsLiteralsOnly) {
    const auto& c = GetParam();
    auto e = net::parse_endpoint(c.text);
    ASSERT_EQ(e.has_value(), c.ok) << c.text;
    if (c.ok) {
        EXPECT_EQ(*e, c.want);
        EXPECT_EQ(net::format_endpoint(*e), c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Literals, EndpointParsing,
    ::testing::Values(EndpointCase{"0.0.0.0:38300", true, {{0, 0, 0, 0}, 38300}},
                      EndpointCase{"127.0.0.1:38399", true, {{127, 0, 0, 1}, 38399}},
                      EndpointCase{"255.255.255.255:65535", true, {{255, 255, 255, 255}, 65535}},
                      EndpointCase{"0.0.0.0:0", true, {{0, 0, 0, 0}, 0}},
                      EndpointCase{"localhost:80", false, {}}, EndpointCase{"1.2.3:80", false, {}},
                      EndpointCase{"1.2.3.4.5:80", false, {}},
                      EndpointCase{"1.2.3.256:80", false, {}},
                      EndpointCase{"1.2.3.04:80", false, {}},
                      EndpointCase{"1.2.3.4:65536", false, {}}, EndpointCase{"1.2.3.4:", false, {}},
                      EndpointCase{"1.2.3.4", false, {}}, EndpointCase{"1..3.4:1", false, {}},
                      EndpointCase{"+1.2.3.4:1", false, {}}));

TEST(OsErrorText, SystemMessageThenCode) {
    EXPECT_EQ(os_error_text(EADDRINUSE),
              os_error_message(EADDRINUSE) + " (os error " + std::to_string(EADDRINUSE) + ")");
    const std::string text = os_error_text(EADDRINUSE);
    EXPECT_NE(text.find("(os error "), 0u) << "the message must not be empty: " << text;
    EXPECT_NE(text.back(), ' ');
}

TEST(OsErrorText, CodeWithoutSystemTextStillReadsSoundly) {
    const std::string text = os_error_text(987654);
    EXPECT_TRUE(text.ends_with(" (os error 987654)")) << text;
    EXPECT_GT(text.size(), std::string(" (os error 987654)").size()) << text;
}

TEST(AddressDiscovery, ReportsTheRouteAddressWithoutPort) {
    // Loopback stands in for the public target: the route's local address is loopback.
    EXPECT_EQ(discover_local_ip("0.0.0.0:0", "127.0.0.1:9"), "127.0.0.1");
}

TEST(AddressDiscovery, FailuresGivePlaceholder) {
    // The probe's port is already taken on loopback: the bind fails.
    auto holder = net::open_udp(loopback(0));
    ASSERT_TRUE(holder.ok());
    const auto held = net::local_endpoint(holder.value()).value();
    EXPECT_EQ(discover_local_ip(net::format_endpoint(held).c_str(), "127.0.0.1:9"), "?.?.?.?");
    // Addresses are literals only: a name is never looked up.
    EXPECT_EQ(discover_local_ip("0.0.0.0:0", "localhost:9"), "?.?.?.?");
}

}  // namespace
