// One copy per computer: the verdict from what each step of the lock found,
// and the lock itself against real sockets on a port and name of the test's own.
#include "receiver/instance_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/net_os.h"
#include "support.h"

namespace {

using namespace testing_support;
using instance::NameLock;
using instance::PortBind;
using instance::PortProbe;
using instance::Verdict;

TEST(InstanceLockVerdict, FromWhatEachStepFound) {
    const struct {
        NameLock name;
        PortBind bind;
        PortProbe probe;
        Verdict want;
    } cases[] = {
        // The plain start, with the name failing the port still locks alone.
        {NameLock::taken, PortBind::bound, PortProbe::failed, Verdict::run},
        {NameLock::failed, PortBind::bound, PortProbe::failed, Verdict::run},
        // A copy holds the name: refused whatever the port says (two copies
        // started at once, one of them an instant ahead with the port).
        {NameLock::held, PortBind::bound, PortProbe::failed, Verdict::another_copy},
        {NameLock::held, PortBind::in_use, PortProbe::refused, Verdict::another_copy},
        {NameLock::held, PortBind::failed, PortProbe::failed, Verdict::another_copy},
        // A listener on the port: an older copy, or its queue full.
        {NameLock::taken, PortBind::in_use, PortProbe::answered, Verdict::another_copy},
        {NameLock::failed, PortBind::in_use, PortProbe::answered, Verdict::another_copy},
        // Only some connection's local end: the name keeps one copy.
        {NameLock::taken, PortBind::in_use, PortProbe::refused, Verdict::run_on_name_alone},
        {NameLock::taken, PortBind::in_use, PortProbe::failed, Verdict::run_on_name_alone},
        // ... unless there is no name either: nothing would keep a second copy out.
        {NameLock::failed, PortBind::in_use, PortProbe::refused, Verdict::name_refused},
        {NameLock::failed, PortBind::in_use, PortProbe::failed, Verdict::name_refused},
        // Access denied, a reserved range, any other failure: not "already running".
        {NameLock::taken, PortBind::failed, PortProbe::failed, Verdict::port_refused},
        {NameLock::failed, PortBind::failed, PortProbe::failed, Verdict::port_refused},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(instance::decide(c.name, c.bind, c.probe), c.want)
            << static_cast<int>(c.name) << " " << static_cast<int>(c.bind) << " "
            << static_cast<int>(c.probe);
    }
}

// The same verdict whatever a probe that is not read would have said.
TEST(InstanceLockVerdict, ProbeCountsOnlyForAPortInUse) {
    for (const NameLock name : {NameLock::taken, NameLock::held, NameLock::failed})
        for (const PortBind bind : {PortBind::bound, PortBind::failed}) {
            const Verdict v = instance::decide(name, bind, PortProbe::answered);
            EXPECT_EQ(instance::decide(name, bind, PortProbe::refused), v);
            EXPECT_EQ(instance::decide(name, bind, PortProbe::failed), v);
        }
}

// What the system's codes come to, from real failures of this platform.
TEST(InstanceLockFacts, BindAndProbeOfRealSockets) {
    auto first = net::open_tcp_listener(loopback(0), 1);
    ASSERT_TRUE(first.ok());
    const auto port = net::local_endpoint(first.value()).value().port;
    EXPECT_EQ(instance::port_bind_of(net::open_tcp_listener(loopback(port), 1)), PortBind::in_use);
    EXPECT_EQ(instance::port_probe_of(net::connect_within(loopback(port), 5s), loopback(port)),
              PortProbe::answered);
    // Not a loopback address of this computer's: the system will not give it.
    EXPECT_EQ(instance::port_bind_of(net::open_tcp_listener({{192, 0, 2, 1}, port}, 1)),
              PortBind::failed);
    first.value().close();
    EXPECT_EQ(instance::port_probe_of(net::connect_within(loopback(port), 5s), loopback(port)),
              PortProbe::refused);
}

// A socket bound to the port and connected to it, with nothing listening,
// reaches itself: what the probe meets when the system gives it, as its own
// local end, the port an established connection holds. Nobody listens there.
TEST(InstanceLockFacts, ProbeThatReachedItselfFoundNoListener) {
    const auto port = loopback(free_loopback_port());
    auto self = net::os::new_socket(net::os::Kind::stream);
    ASSERT_TRUE(self.ok());
    ASSERT_TRUE(net::os::bind_to(self.value(), port).ok());
    if (!net::connect_to(self.value(), port).ok()) GTEST_SKIP() << "no simultaneous open here";
    const Result<net::Socket, net::OsError> reached(std::move(self).value());
    EXPECT_EQ(instance::port_probe_of(reached, port), PortProbe::refused);
    EXPECT_EQ(instance::port_probe_of(reached, loopback(port.port + 1)), PortProbe::answered);
}

// A listener that never accepts and whose queue is full leaves the handshake
// unanswered: the probe gives up on time and counts it as a listener.
TEST(InstanceLockFacts, ProbeOfAFullQueueEndsInTime) {
    auto listener = net::open_tcp_listener(loopback(0), 0);
    ASSERT_TRUE(listener.ok());
    const auto at = net::local_endpoint(listener.value()).value();
    std::vector<net::Socket> queued;
    Result<net::Socket, net::OsError> probe = fail(net::OsError{});
    // The queue's length is the system's choice: fill it until one is unanswered.
    for (int i = 0; i < 64; ++i) {
        probe = net::connect_within(at, 300ms);
        if (!probe) break;
        queued.push_back(std::move(probe).value());
    }
    ASSERT_FALSE(probe.ok()) << "the queue never filled";
    EXPECT_EQ(net::error_kind(probe.error()), net::ErrorKind::timed_out) << probe.error().code;
    EXPECT_EQ(instance::port_probe_of(probe, at), PortProbe::answered);
}

// A port and a name no other test or receiver uses.
instance::LockPlace place_of_own(std::string& name) {
    name = "vantor-receiver-test-" + std::to_string(std::random_device{}()) + "-" +
           std::to_string(free_loopback_port());
    return instance::LockPlace{loopback(free_loopback_port()), name};
}

// Taken on a thread of its own, as another process would: a Windows mutex is
// its owning thread's again for the asking.
Result<instance::Held, instance::Refusal> take_elsewhere(const instance::LockPlace& at) {
    Result<instance::Held, instance::Refusal> got = fail(instance::Refusal{Verdict::run});
    std::thread([&] { got = instance::take_instance_lock(at); }).join();
    return got;
}

Verdict refused_as(const Result<instance::Held, instance::Refusal>& r) {
    return r ? Verdict::run : r.error().verdict;
}

TEST(InstanceLock, FreePortAndNameAreBothTakenAndKeepASecondCopyOut) {
    std::string name;
    const auto at = place_of_own(name);
    auto first = instance::take_instance_lock(at);
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(first.value().name.held());
    ASSERT_TRUE(first.value().port.has_value());
    EXPECT_TRUE(net::connect_within(at.port, 5s).ok())
        << "the port listens, as the phone app knows";
    EXPECT_EQ(refused_as(take_elsewhere(at)), Verdict::another_copy);
    first.value().release();
    auto again = take_elsewhere(at);
    ASSERT_TRUE(again.ok()) << "given back with the window";
    EXPECT_TRUE(again.value().port.has_value());
}

// The fault: a client socket of some other program, bound to the lock's port
// as its local end, made the receiver refuse with no copy running.
TEST(InstanceLock, PortAsAnotherProgramsLocalEndRunsOnTheNameAlone) {
    std::string name;
    const auto at = place_of_own(name);
    auto server = net::open_tcp_listener(loopback(0), 4);
    ASSERT_TRUE(server.ok());
    auto client = net::os::new_socket(net::os::Kind::stream);
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(net::os::bind_to(client.value(), at.port).ok());
    ASSERT_TRUE(net::connect_to(client.value(), net::local_endpoint(server.value()).value()).ok());

    auto first = instance::take_instance_lock(at);
    ASSERT_TRUE(first.ok()) << static_cast<int>(first.error().verdict);
    EXPECT_TRUE(first.value().name.held());
    EXPECT_FALSE(first.value().port.has_value());
    // Two copies that both find the port foreign still exclude each other.
    EXPECT_EQ(refused_as(take_elsewhere(at)), Verdict::another_copy);
    first.value().release();
    EXPECT_TRUE(take_elsewhere(at).ok());
}

TEST(InstanceLock, ListenerOnThePortIsACopyOfAnOlderKind) {
    std::string name;
    const auto at = place_of_own(name);
    auto older = net::open_tcp_listener(at.port, 4);
    ASSERT_TRUE(older.ok());
    EXPECT_EQ(refused_as(instance::take_instance_lock(at)), Verdict::another_copy);
    // Refused, it keeps nothing: the name is free for the next start.
    older.value().close();
    EXPECT_TRUE(take_elsewhere(at).ok());
}

// Waits until `count` threads have come. Not std::latch: with it, a run
// under Wine once hung in this test, whose only waits were the latches
// (MinGW's std::atomic::wait under them).
class Meeting {
  public:
    explicit Meeting(int count) : left_(count) {}
    void arrive_and_wait() {
        std::unique_lock lock(m_);
        if (--left_ == 0) cv_.notify_all();
        cv_.wait(lock, [this] { return left_ == 0; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    int left_;
};

TEST(InstanceLock, CopiesStartedAtOnceLeaveExactlyOneRunning) {
    for (int round = 0; round < 20; ++round) {
        std::string name;
        const auto at = place_of_own(name);
        constexpr int COPIES = 4;
        // Each stays until all have tried: a Windows mutex whose owning
        // thread ends is free again, as with a copy that ended.
        Meeting start(COPIES), tried(COPIES);
        std::atomic<int> running{0}, refused{0};
        {
            std::vector<std::jthread> copies;
            for (int i = 0; i < COPIES; ++i) {
                copies.emplace_back([&] {
                    start.arrive_and_wait();
                    auto got = instance::take_instance_lock(at);
                    if (got)
                        ++running;
                    else if (got.error().verdict == Verdict::another_copy)
                        ++refused;
                    tried.arrive_and_wait();
                });
            }
        }
        EXPECT_EQ(running.load(), 1) << "round " << round;
        EXPECT_EQ(refused.load(), COPIES - 1) << "round " << round;
    }
}

}  // namespace
