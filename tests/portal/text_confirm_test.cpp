// The listener for what programs report on the accessibility bus, against
// buses of the test's own: a session bus whose org.a11y.Bus names the
// accessibility bus, a registry there that records what it is asked for,
// and a program on that bus that reports insertions as GTK 3 does.
#include "keyboard/desktop/text_confirm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A bus that starts nothing on its own: no real accessibility bus is found
// through it.
constexpr const char* BUS_CONFIG = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

pid_t spawn(const std::vector<std::string>& args, int* out) {
    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (pipe(fds) == 0) {
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    *out = fds[0];
    return pid;
}

void end(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

std::string first_line(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    close(fd);
    return line;
}

sd_bus* connect(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

class TextConfirmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/text-confirm-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::ofstream(dir + "/bus.conf") << BUS_CONFIG;
        session_address = start_bus(session_daemon);
        a11y_address = start_bus(a11y_daemon);
        ASSERT_FALSE(session_address.empty() || a11y_address.empty()) << "no buses";
        session = connect(session_address);
        program = connect(a11y_address);
        ASSERT_TRUE(session && program);
    }

    void TearDown() override {
        sd_bus_flush_close_unref(program);
        sd_bus_flush_close_unref(session);
        end(services);
        end(a11y_daemon);
        end(session_daemon);
        std::filesystem::remove_all(dir);
    }

    std::string start_bus(pid_t& pid) {
        int out = -1;
        pid = spawn(
            {"dbus-daemon", "--config-file=" + dir + "/bus.conf", "--nofork", "--print-address=1"},
            &out);
        return first_line(out);
    }

    // org.a11y.Bus and the registry.
    void start_services() {
        int out = -1;
        services =
            spawn({"/usr/bin/python3", FAKE_A11Y, session_address, a11y_address, record()}, &out);
        ASSERT_EQ(first_line(out), "ready");
    }

    std::string record() const { return dir + "/registered"; }
    std::string registered() const {
        std::ifstream f(record());
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    // The program reports that it took `text`, as GTK 3's bridge does.
    void reports(const char* text) {
        ASSERT_GE(sd_bus_emit_signal(program, "/org/a11y/atspi/accessible/1",
                                     "org.a11y.atspi.Event.Object", "TextChanged", "siiva{sv}",
                                     "insert", 0, 1, "s", text, 0),
                  0);
        ASSERT_GE(sd_bus_flush(program), 0);
    }

    std::string dir, session_address, a11y_address;
    pid_t session_daemon = -1, a11y_daemon = -1, services = -1;
    sd_bus* session = nullptr;
    sd_bus* program = nullptr;
};

// Asks the registry for insertions alone; a report of the keys' text frees
// the window as far as it goes, and one of other text frees nothing.
TEST_F(TextConfirmTest, ReportsOfTheKeysTextFreeTheWindow) {
    start_services();
    auto confirm = TextConfirm::listen(session, 4);
    ASSERT_TRUE(confirm);
    EXPECT_EQ(registered(), "object:text-changed:insert\n");
    for (char32_t c : {U'a', U'b'}) {
        confirm->sent(c, false);
        confirm->sent(0, false);
    }
    EXPECT_EQ(confirm->room(), 0u);
    EXPECT_FALSE(confirm->confirming());
    std::stop_source stop;
    reports("x");  // not ours: taken in before the next, and frees nothing
    reports("a");
    EXPECT_EQ(confirm->wait_for_room(stop.get_token(), Clock::now() + 30s),
              TextConfirm::Room::room);
    EXPECT_EQ(confirm->room(), 1u);  // b's press and release, a's release
    EXPECT_TRUE(confirm->confirming());
    reports("b");
    const auto end = Clock::now() + 30s;
    while (confirm->room() < 3 && Clock::now() < end) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(confirm->room(), 3u);
}

// A program that confirmed and then says nothing with the window full no
// longer counts as confirming; a Stop ends the wait at once.
TEST_F(TextConfirmTest, SilenceAndAStopEndTheWait) {
    start_services();
    auto confirm = TextConfirm::listen(session, 2);
    ASSERT_TRUE(confirm);
    confirm->sent(U'a', false);
    confirm->sent(0, false);
    std::stop_source stop;
    reports("a");
    ASSERT_EQ(confirm->wait_for_room(stop.get_token(), Clock::now() + 30s),
              TextConfirm::Room::room);
    confirm->sent(U'b', false);
    EXPECT_EQ(confirm->room(), 0u);
    EXPECT_EQ(confirm->wait_for_room(stop.get_token(), Clock::now() + 200ms),
              TextConfirm::Room::silent);
    EXPECT_FALSE(confirm->confirming());

    std::jthread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    const auto began = Clock::now();
    EXPECT_EQ(confirm->wait_for_room(stop.get_token(), Clock::now() + 60s),
              TextConfirm::Room::stopped);
    EXPECT_LT(Clock::now() - began, 30s);
}

// The accessibility bus ends (its launcher went with the session): the wait
// says so rather than lasting until its deadline.
TEST_F(TextConfirmTest, TheBusGoingAwayEndsTheWait) {
    start_services();
    auto confirm = TextConfirm::listen(session, 1);
    ASSERT_TRUE(confirm);
    confirm->sent(U'a', false);
    end(services);
    end(a11y_daemon);
    std::stop_source stop;
    const auto began = Clock::now();
    EXPECT_EQ(confirm->wait_for_room(stop.get_token(), Clock::now() + 60s),
              TextConfirm::Room::gone);
    EXPECT_LT(Clock::now() - began, 30s);
    EXPECT_FALSE(confirm->confirming());
}

// Where nobody serves an accessibility bus there is nothing to listen to.
TEST_F(TextConfirmTest, NoAccessibilityBusNoListener) {
    EXPECT_FALSE(TextConfirm::listen(session, 4));
}

}  // namespace
