/*
 * Checks how endpoints and system errors read as text, and that net::interrupt ends socket calls
 * that would otherwise wait. The text tests only compare strings. The interrupt test runs each
 * waiting call on its own thread over loopback, while the main thread watches an atomic flag
 * against a deadline, so a call that never returns is reported before the join.
 */
#include "net/net.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/os_error.h"
#include "receiver/address.h"
#include "support.h"

namespace {

using namespace testing_support;

TEST(Endpoint, FormatsAsDottedQuadAndPort) {
    const struct {
        net::Ipv4Endpoint e;
        const char* text;
    } cases[] = {
        {{{0, 0, 0, 0}, 38300}, "0.0.0.0:38300"},
        {{{127, 0, 0, 1}, 38399}, "127.0.0.1:38399"},
        {{{255, 255, 255, 255}, 65535}, "255.255.255.255:65535"},
        {{{192, 168, 1, 20}, 0}, "192.168.1.20:0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(net::format_endpoint(c.e), c.text);
        // The address alone carries no port, so joining the two by hand must give the same text.
        EXPECT_EQ(net::format_address(c.e) + ":" + std::to_string(c.e.port), c.text);
    }
}

#ifdef _WIN32
constexpr int ADDRESS_IN_USE = 10048;  // WSAEADDRINUSE
constexpr int WITH_LINE_BREAK = 100;   // the system's text ends in CR LF
#else
constexpr int ADDRESS_IN_USE = EADDRINUSE;
constexpr int WITH_LINE_BREAK = EACCES;
#endif

TEST(OsErrorText, SystemWordsTrimmedThenTheCode) {
    for (int code : {ADDRESS_IN_USE, WITH_LINE_BREAK}) {
        const std::string text = os_error_text(code);
        const std::string suffix = " (os error " + std::to_string(code) + ")";
        // This must stop the test on failure: the subtraction below wraps if the text is shorter
        // than the suffix.
        ASSERT_TRUE(text.ends_with(suffix)) << text;
        const std::string message = text.substr(0, text.size() - suffix.size());
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_NE(message.back(), ' ');
        const std::string raw = os_error_message(code);
        // With no system words there is nothing to compare. Otherwise the message must be a prefix
        // of them, so trimming may only take from the end.
        if (!raw.empty()) {
            EXPECT_EQ(raw.substr(0, message.size()), message);
        }
    }
}

TEST(OsErrorText, CodeWithoutSystemTextStillReadsSoundly) {
    const std::string text = os_error_text(987654);
    EXPECT_TRUE(text.ends_with(" (os error 987654)")) << text;
    // Longer than the suffix alone means some words stand before the code even for a number the
    // system does not know.
    EXPECT_GT(text.size(), std::string(" (os error 987654)").size()) << text;
}

}  // namespace

// A Stop shuts the sockets of blocked calls down from another thread: both
// calls return, whether they were already waiting or had not yet begun.
TEST(Interrupt, EndsABlockedAcceptAndReceive) {
    // With true the interrupt comes before the call starts, with false while it is most likely
    // waiting.
    for (const bool before : {false, true}) {
        auto listener = net::open_tcp_listener(loopback(0), 1);
        ASSERT_TRUE(listener.ok());
        // Port 0 lets the system pick a free port, so the real one is read back for the connection
        // that may be needed below.
        const auto port = net::local_endpoint(listener.value()).value().port;
        std::atomic<bool> accept_returned{false};
        if (before) net::interrupt(listener.value());
        std::thread acceptor([&] {
            const auto accepted = net::accept_connection(listener.value());
            EXPECT_FALSE(accepted.ok());
            accept_returned = true;
        });
        if (!before) {
            std::this_thread::sleep_for(200ms);  // most likely inside accept by now
            net::interrupt(listener.value());
        }
        // The flag is polled because join has no time limit.
        EXPECT_TRUE(eventually([&] { return accept_returned.load(); }, 10000ms)) << before;
        if (!accept_returned) (void)net::connect_tcp(loopback(port));  // frees the thread
        acceptor.join();

        // The first listener has been interrupted, so the receive half needs a new one.
        auto server = net::open_tcp_listener(loopback(0), 1);
        ASSERT_TRUE(server.ok());
        net::Socket phone = connect_phone(net::local_endpoint(server.value()).value().port);
        auto stream = net::accept_connection(server.value());
        ASSERT_TRUE(stream.ok());
        std::atomic<bool> receive_returned{false};
        if (before) net::interrupt(stream.value().stream);
        std::thread reader([&] {
            char buffer[16];
            const auto got = net::receive(stream.value().stream, buffer);
            // Zero bytes is how a stream reports its end, so it counts as ended just as an error
            // does.
            EXPECT_TRUE(!got.ok() || got.value() == 0);
            receive_returned = true;
        });
        if (!before) {
            std::this_thread::sleep_for(200ms);
            net::interrupt(stream.value().stream);
        }
        EXPECT_TRUE(eventually([&] { return receive_returned.load(); }, 10000ms)) << before;
        // Closing the other end gives a receive still waiting its end of stream, so the join can
        // finish after the failure is recorded.
        if (!receive_returned) phone.close();  // frees the thread
        reader.join();
    }
}
