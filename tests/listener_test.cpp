// Start, Stop and the listener thread, through ReceiverApp on a loopback port.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "base/os_error.h"
#include "receiver/receiver_app.h"
#include "recording_sink.h"
#include "status_print.h"
#include "support.h"

namespace {

using namespace testing_support;

const Status WAITING = Status::waiting();

class Server : public ::testing::Test {
  protected:
    Server()
        : port(free_loopback_port()),
          app(
              [] {
                  return ChosenAddress{"127.0.0.1", {}, {}};
              },
              ServerOptions{loopback(port), sink.opener(),
                            [this](const net::Ipv4Endpoint&) { ++binds; }}) {}

    void TearDown() override {
        if (app.server_running) app.stop_server();
        // Once stopped, the listener lets go of its port by itself.
        EXPECT_TRUE(eventually([&] { return port_free(port); }, 10000ms));
    }

    // Waits for the n-th successful bind of this test. (Probing the port instead
    // would race with the listener's own bind.)
    bool listening(int n = 1) {
        return eventually([&] { return binds.load() >= n; });
    }
    // Typing follows the status text, so it may land a moment after it.
    bool typed_is(const std::u16string& t) {
        return eventually([&] { return sink.typed() == t; });
    }
    bool status_is(const Status& s) {
        return eventually([&] { return app.status.read() == s; });
    }

    std::atomic<int> binds{0};
    std::uint16_t port;
    RecordingSink sink;
    ReceiverApp app;
};

TEST_F(Server, StartsWaitingAndTakesConnections) {
    EXPECT_EQ(app.status.read(), Status{});
    app.start_server();
    EXPECT_TRUE(app.server_running);
    ASSERT_TRUE(listening());
    // Written once the socket listens, not before.
    EXPECT_TRUE(status_is(WAITING));
    EXPECT_FALSE(app.phone_connected.read());
}

// Runs `action` while another thread keeps reading status, then the flag (in that
// order, so the flag read is never older than the text), and reports whether
// `broken(status, flag)` ever held.
bool order_broken_during(ReceiverApp& app, const std::function<bool(const Status&, bool)>& broken,
                         const std::function<void()>& action) {
    std::atomic<bool> watching{true}, seen_broken{false};
    std::thread watcher([&] {
        while (watching) {
            const Status s = app.status.read();
            if (broken(s, app.phone_connected.read())) seen_broken = true;
        }
    });
    action();
    watching = false;
    watcher.join();
    return seen_broken;
}

TEST_F(Server, AnnouncesThePhoneAndKeepsFlagAndStatusInOrder) {
    app.start_server();
    ASSERT_TRUE(listening());
    net::Socket phone;
    // While the phone stays connected: its text never shows with the flag still clear.
    EXPECT_FALSE(order_broken_during(
        app, [](const Status& s, bool c) { return s.kind == Status::Kind::phone_connected && !c; },
        [&] {
            phone = connect_phone(port);
            const auto me = net::local_endpoint(phone).value();
            ASSERT_TRUE(status_is(Status::phone(net::format_endpoint(me))));
            EXPECT_TRUE(app.phone_connected.read());
            send_text(phone, "123\n");
            ASSERT_TRUE(status_is(Status::accepted("123")));
        }));
    // When it hangs up: the waiting text never shows with the flag still set.
    EXPECT_FALSE(order_broken_during(
        app, [](const Status& s, bool c) { return s == WAITING && c; },
        [&] {
            phone.close();
            ASSERT_TRUE(status_is(WAITING));
        }));
    EXPECT_FALSE(app.phone_connected.read());
    EXPECT_TRUE(typed_is(u"123\n"));
}

TEST_F(Server, SecondPhoneWaitsUntilTheFirstHasEnded) {
    app.start_server();
    ASSERT_TRUE(listening());
    net::Socket first = connect_phone(port);
    ASSERT_TRUE(eventually([&] { return app.phone_connected.read(); }));
    net::Socket second = connect_phone(port);
    send_text(second, "B1\n");
    send_text(first, "A1\n");
    ASSERT_TRUE(status_is(Status::accepted("A1")));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sink.typed(), u"A1\n");  // the queued phone is not read yet
    first.close();
    ASSERT_TRUE(status_is(Status::accepted("B1")));
    EXPECT_TRUE(typed_is(u"A1\nB1\n"));
}

TEST_F(Server, AddressInUseShowsTheSystemTextAndKeepsTheStopButton) {
    auto blocker = net::open_tcp_listener(loopback(port), 1);
    ASSERT_TRUE(blocker.ok());
    app.start_server();
    ASSERT_TRUE(eventually([&] { return app.status.read().kind == Status::Kind::start_failed; }));
#ifdef _WIN32
    EXPECT_TRUE(app.status.read().detail.ends_with("(os error 10048)"))
        << ::testing::PrintToString(app.status.read());
#else
    EXPECT_EQ(app.status.read(), Status::start_failed(os_error_text(EADDRINUSE)));
#endif
    EXPECT_TRUE(app.server_running);  // the panel keeps offering Stop
    // Stop, free the port, Start again: the bind is tried anew.
    app.stop_server();
    EXPECT_EQ(app.status.read(), Status{});
    blocker = net::Socket();
    app.start_server();
    ASSERT_TRUE(listening());
    EXPECT_TRUE(status_is(WAITING));
}

TEST_F(Server, StopWhileWaitingFreesThePort) {
    app.start_server();
    ASSERT_TRUE(listening());
    app.stop_server();
    EXPECT_FALSE(app.server_running);
    EXPECT_EQ(app.status.read(), Status{});
    EXPECT_TRUE(eventually([&] { return port_free(port); }, 2000ms));
    EXPECT_EQ(app.status.read(), Status{});
}

TEST_F(Server, StopDuringAPhoneConnectionEndsAtStoppedText) {
    app.start_server();
    ASSERT_TRUE(listening());
    net::Socket phone = connect_phone(port);
    ASSERT_TRUE(eventually([&] { return app.phone_connected.read(); }));
    app.stop_server();
    EXPECT_TRUE(closed_by_peer(phone));
    ASSERT_TRUE(eventually([&] { return port_free(port); }));
    EXPECT_TRUE(eventually([&] { return !app.phone_connected.read(); }));
    EXPECT_EQ(app.status.read(), Status{});
}

// Stop then Start at once, many times: exactly one listener ends up serving, and
// it never reports the port as taken by its predecessor.
TEST_F(Server, RapidTogglesLeaveExactlyOneWorkingListener) {
    for (int i = 0; i < 100; ++i) {
        app.start_server();
        app.stop_server();
    }
    app.start_server();
    // Earlier listeners may have bound before they saw their Stop; connect to
    // whichever listens now (a refused connect returns at once).
    net::Socket phone;
    ASSERT_TRUE(eventually([&] {
        auto s = net::connect_tcp(loopback(port));
        if (s) phone = std::move(s).value();
        return s.ok();
    }));
    send_text(phone, "X\n");
    ASSERT_TRUE(status_is(Status::accepted("X")));
    EXPECT_TRUE(typed_is(u"X\n"));
}

TEST_F(Server, QuickRestartWhileAPhoneIsConnected) {
    app.start_server();
    ASSERT_TRUE(listening());
    net::Socket old_phone = connect_phone(port);
    send_text(old_phone, "OLD\n");
    ASSERT_TRUE(status_is(Status::accepted("OLD")));
    // The old listener is inside its phone's receive wait when the new Start comes.
    app.stop_server();
    app.start_server();
    EXPECT_TRUE(closed_by_peer(old_phone));
    ASSERT_TRUE(listening(2));
    ASSERT_TRUE(status_is(WAITING));
    net::Socket phone = connect_phone(port);
    send_text(phone, "NEW\n");
    ASSERT_TRUE(status_is(Status::accepted("NEW")));
    EXPECT_TRUE(typed_is(u"OLD\nNEW\n"));
}

TEST(ServerWithoutKeyboard, KeepsShowingWhyAPhoneCouldNotBeServed) {
    std::atomic<int> binds{0};
    const auto port = free_loopback_port();
    ServerOptions options{loopback(port),
                          [](std::stop_token) -> Result<std::unique_ptr<InputSink>, std::string> {
                              return fail(std::string("no X display"));
                          },
                          [&](const net::Ipv4Endpoint&) { ++binds; }};
    ReceiverApp app([] { return ChosenAddress{"127.0.0.1", {}, {}}; }, options);
    app.start_server();
    ASSERT_TRUE(eventually([&] { return binds.load() == 1; }));
    net::Socket phone = connect_phone(port);
    EXPECT_TRUE(closed_by_peer(phone));
    const Status why = Status::keyboard_failed({KeyboardErrorKind::unavailable, "no X display"});
    ASSERT_TRUE(eventually([&] { return app.status.read() == why; }));
    std::this_thread::sleep_for(300ms);  // the listener is back to waiting by now
    EXPECT_EQ(app.status.read(), why);
    EXPECT_FALSE(app.phone_connected.read());
    app.stop_server();
    EXPECT_TRUE(eventually([&] { return port_free(port); }));
}

// A firewall that will stop every phone is named while the server waits, and
// only then: a phone that got in ends the word, also when the firewall's
// answer comes late.
TEST(ServerFirewall, NamedWhileWaitingUntilAPhoneComes) {
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "answer after a phone came and went" : "answer at once");
        std::atomic<int> binds{0};
        std::atomic<bool> phone_gone{false};
        const auto port = free_loopback_port();
        RecordingSink sink;
        ServerOptions options{loopback(port), sink.opener(),
                              [&](const net::Ipv4Endpoint&) { ++binds; }};
        options.check_firewall = [&](std::uint16_t asked, std::stop_token) {
            EXPECT_EQ(asked, port);
            if (late) eventually([&] { return phone_gone.load(); }, 10000ms);
            return net::Inbound::public_network;
        };
        ReceiverApp app([] { return ChosenAddress{"127.0.0.1", {}, {}}; }, options);
        app.start_server();
        ASSERT_TRUE(eventually([&] { return binds.load() == 1; }));
        const Status closed = Status::firewall_closed(net::Inbound::public_network);
        if (!late) {
            ASSERT_TRUE(eventually([&] { return app.status.read() == closed; }));
        }
        {
            net::Socket phone = connect_phone(port);
            ASSERT_TRUE(eventually([&] { return app.phone_connected.read(); }));
            send_text(phone, "123\n");
            ASSERT_TRUE(eventually([&] { return sink.typed() == u"123\n"; }));
        }
        ASSERT_TRUE(eventually([&] { return app.status.read() == WAITING; }));
        phone_gone = true;
        std::this_thread::sleep_for(300ms);  // a late answer has come by now
        EXPECT_EQ(app.status.read(), WAITING);
        app.stop_server();
        EXPECT_TRUE(eventually([&] { return port_free(port); }));
    }
}

// A firewall watch the test tells of changes.
class TestWatch final : public net::FirewallWatch {
  public:
    struct Shared {
        std::mutex m;
        std::condition_variable_any cv;
        int changes = 0;
        void change() {
            {
                std::lock_guard lock(m);
                ++changes;
            }
            cv.notify_all();
        }
    };
    explicit TestWatch(std::shared_ptr<Shared> s) : s_(std::move(s)) {
        std::lock_guard lock(s_->m);
        seen_ = s_->changes;
    }
    bool changed(std::stop_token stop) override {
        std::unique_lock lock(s_->m);
        if (!s_->cv.wait(lock, stop, [&] { return s_->changes > seen_; })) return false;
        seen_ = s_->changes;
        return true;
    }

  private:
    std::shared_ptr<Shared> s_;
    int seen_ = 0;
};

// The firewall's word follows the firewall while the server waits: the user
// answers its prompt (a rule is added), the laptop joins a public network. A
// phone that got in stands for the firewall as it was until it changes again.
TEST(ServerFirewall, WorkedOutAgainWhenTheFirewallOrNetworkChanges) {
    const auto port = free_loopback_port();
    RecordingSink sink;
    std::atomic<int> binds{0};
    ServerOptions options{loopback(port), sink.opener(),
                          [&](const net::Ipv4Endpoint&) { ++binds; }};
    std::atomic<net::Inbound> now{net::Inbound::no_rule};
    const auto shared = std::make_shared<TestWatch::Shared>();
    options.check_firewall = [&](std::uint16_t, std::stop_token) { return now.load(); };
    options.watch_firewall = [shared] { return std::make_unique<TestWatch>(shared); };
    ReceiverApp app([] { return ChosenAddress{"127.0.0.1", {}, {}}; }, options);
    app.start_server();
    ASSERT_TRUE(eventually([&] { return binds.load() == 1; }));
    const auto shows = [&](net::Inbound v) {
        return eventually([&] { return app.status.read() == Status::firewall_closed(v); });
    };
    ASSERT_TRUE(shows(net::Inbound::no_rule));
    now = net::Inbound::open;  // the prompt answered: allowed
    shared->change();
    ASSERT_TRUE(eventually([&] { return app.status.read() == WAITING; }));
    now = net::Inbound::public_network;  // on the café's network now
    shared->change();
    ASSERT_TRUE(shows(net::Inbound::public_network));
    {
        net::Socket phone = connect_phone(port);
        send_text(phone, "123\n");
        ASSERT_TRUE(eventually([&] { return sink.typed() == u"123\n"; }));
    }
    ASSERT_TRUE(eventually([&] { return app.status.read() == WAITING; }));
    now = net::Inbound::blocked_by_rule;  // a block rule added since
    shared->change();
    ASSERT_TRUE(shows(net::Inbound::blocked_by_rule));
    app.stop_server();
    EXPECT_EQ(app.status.read(), Status{});
    EXPECT_TRUE(eventually([&] { return port_free(port); }));
}

// Listing a firewall's rules can take long: a Stop ends it, and neither the
// port nor the next Start waits for it.
TEST(ServerFirewall, AStopIsNotHeldUpByTheRuleListing) {
    const auto port = free_loopback_port();
    RecordingSink sink;
    std::atomic<int> binds{0};
    ServerOptions options{loopback(port), sink.opener(),
                          [&](const net::Ipv4Endpoint&) { ++binds; }};
    std::atomic<bool> listing{false}, ended_by_stop{false};
    options.check_firewall = [&](std::uint16_t, std::stop_token stop) {
        listing = true;
        // Longer than any wait of the test, unless stopped.
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        ended_by_stop =
            cv.wait_for(lock, stop, 600s, [] { return false; }) || stop.stop_requested();
        return net::Inbound::unknown;
    };
    ReceiverApp app([] { return ChosenAddress{"127.0.0.1", {}, {}}; }, options);
    app.start_server();
    ASSERT_TRUE(eventually([&] { return binds.load() == 1 && listing.load(); }));
    app.stop_server();
    EXPECT_TRUE(eventually([&] { return port_free(port); }));
    EXPECT_TRUE(eventually([&] { return ended_by_stop.load(); }));
    listing = false;
    app.start_server();  // joins the Start before, which must have ended
    EXPECT_TRUE(eventually([&] { return binds.load() == 2 && listing.load(); }));
    app.stop_server();
}

// On GNOME and KDE Start asks the desktop, which may show a consent dialog:
// the status says so while it is open, then what came of it.
TEST(ServerAskingTheDesktop, StatusFollowsTheDialog) {
    const struct {
        const char* what;
        bool granted;
        Status after;
    } cases[] = {
        {"granted", true, Status::waiting()},
        {"refused", false,
         Status::keyboard_failed({KeyboardErrorKind::not_allowed, "the user refused"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> answer{false};
        std::atomic<int> binds{0};
        const auto port = free_loopback_port();
        RecordingSink sink;
        ServerOptions options{loopback(port), sink.opener(),
                              [&](const net::Ipv4Endpoint&) { ++binds; }};
        options.start_session =
            [&](std::stop_token stop,
                const AskingDesktop& asking) -> Result<KeyboardSession, KeyboardError> {
            asking();
            eventually([&] { return answer.load() || stop.stop_requested(); }, 30000ms);
            if (!c.granted)
                return fail(KeyboardError{KeyboardErrorKind::not_allowed, "the user refused"});
            return KeyboardSession{};
        };
        ReceiverApp app([] { return ChosenAddress{"127.0.0.1", {}, {}}; }, options);
        app.start_server();
        EXPECT_TRUE(eventually([&] { return app.status.read() == Status::asking_desktop(); }));
        answer = true;
        EXPECT_TRUE(eventually([&] { return app.status.read() == c.after; }));
        ASSERT_TRUE(eventually([&] { return binds.load() == 1; }));
        app.stop_server();
        EXPECT_EQ(app.status.read(), Status{});
        EXPECT_TRUE(eventually([&] { return port_free(port); }));
    }
}

TEST_F(Server, StartStopStartReusesTheSameCells) {
    const SharedStatus status = app.status;
    app.start_server();
    app.stop_server();
    app.start_server();
    ASSERT_TRUE(listening());
    const Status marker = Status::accepted("marker");
    status.write(marker);  // through the handle taken before the first Start
    EXPECT_EQ(app.status.read(), marker);
}

}  // namespace

namespace {

// A system that tells of every change, and only then: the follower works the
// address out again when told, not on its timer.
class ToldWatch final : public net::AddressWatch {
  public:
    explicit ToldWatch(std::shared_ptr<std::atomic<int>> told) : told_(std::move(told)) {}
    News wait(std::chrono::milliseconds, std::stop_token stop) override {
        while (!stop.stop_requested()) {
            if (told_->load() > taken_) {
                ++taken_;
                return News::changed;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return News::stopped;
    }

  private:
    std::shared_ptr<std::atomic<int>> told_;
    int taken_ = 0;
};

class FailedWatch final : public net::AddressWatch {
  public:
    News wait(std::chrono::milliseconds, std::stop_token) override { return News::failed; }
};

}  // namespace

// The address label follows the network while the window is open, worked out
// on a thread of its own: when the system tells of a change, and on a timer
// where it cannot tell (no watch, or one that failed). The label changes only
// when the answer did.
TEST(AddressLabel, FollowsTheNetworkWhenToldOrOnItsTimer) {
    auto told = std::make_shared<std::atomic<int>>(0);
    const struct {
        const char* system;
        AddressWatchOpener watch;
        bool tells;
    } cases[] = {
        {"tells of changes", [told] { return std::make_unique<ToldWatch>(told); }, true},
        {"cannot tell", [] { return nullptr; }, false},
        {"stopped telling", [] { return std::make_unique<FailedWatch>(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system);
        SharedCell<std::string> current{"192.168.1.10"};
        std::atomic<int> asked{0};
        told->store(0);
        ReceiverApp app(
            [&] {
                ++asked;
                return ChosenAddress{current.read(), ChosenAddress::From::adapter, "eth0"};
            },
            {}, c.watch);
        ASSERT_EQ(app.local_ip, "192.168.1.10");
        EXPECT_FALSE(app.follow_address());
        current.write("10.20.30.40");  // the laptop moved to another network
        if (c.tells) {
            EXPECT_EQ(asked, 1) << "worked out again with nothing told";
            ++*told;
        }
        ASSERT_TRUE(eventually([&] { return app.follow_address(); }, 30s));
        EXPECT_EQ(app.local_ip, "10.20.30.40");
        // Asked again with the same answer: the label stays.
        const int before = asked;
        if (c.tells) ++*told;
        ASSERT_TRUE(eventually([&] { return asked > before; }, 30s));
        EXPECT_FALSE(app.follow_address());
        current.write("?.?.?.?");  // the cable out, no Wi-Fi
        if (c.tells) ++*told;
        ASSERT_TRUE(eventually([&] { return app.follow_address(); }, 30s));
        EXPECT_EQ(app.local_ip, "?.?.?.?");
    }
}
