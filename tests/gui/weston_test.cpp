// A Wayland desktop with no way in for native windows: Weston offers neither
// the virtual keyboard protocol nor the RemoteDesktop portal. Every code is
// refused with that reason from the first, and the compositor is asked once,
// not for every code. And a compositor that never answers is not asked while
// the window is built.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "headless_weston.h"
#include "keyboard/keyboard_output.h"
#include "sway.h"

namespace {

using namespace sway_support;

// Sends stderr to a file for as long as it lives.
class StderrToFile {
  public:
    explicit StderrToFile(const std::string& path) : saved_(dup(2)) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 2);
            close(fd);
        }
    }
    ~StderrToFile() {
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
    }
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;

  private:
    int saved_;
};

TEST(NoWayIn, EveryCodeIsRefusedAndTheCompositorIsAskedOnce) {
    Weston weston;
    ASSERT_FALSE(weston.socket().empty()) << "weston did not start:\n" << weston.log();
    unsetenv("DISPLAY");
    setenv("WAYLAND_DISPLAY", weston.socket().c_str(), 1);
    // libwayland logs each of our requests on stderr: a new connection starts
    // with get_registry.
    setenv("WAYLAND_DEBUG", "client", 1);
    const std::string log = "/tmp/weston-test-client-" + std::to_string(getpid()) + ".log";
    {
        StderrToFile to_log(log);
        auto kb = KeyboardOutput::open(system_sink_opener());
        ASSERT_TRUE(kb.ok());
        for (int code = 0; code < 3; ++code) {
            const auto focus = kb.value().check("1");
            ASSERT_FALSE(focus.ok()) << "code " << code;
            EXPECT_EQ(focus.error().refusal.why, Refusal::Why::no_way_in) << "code " << code;
        }
    }
    unsetenv("WAYLAND_DEBUG");
    const std::string requests = read_file(log);
    unlink(log.c_str());
    std::size_t connections = 0;
    for (auto at = requests.find("wl_display@1.get_registry"); at != std::string::npos;
         at = requests.find("wl_display@1.get_registry", at + 1))
        ++connections;
    EXPECT_EQ(connections, 1u) << requests;
}

// A compositor that takes connections and never answers (hung): the typing
// the program's window is built with asks it nothing, since the window thread
// would wait there where no Stop reaches; Start asks it, under the Stop.
TEST(SilentCompositor, NothingAsksItWhileTheWindowIsBuilt) {
    char dir[] = "/tmp/silent-wayland-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/wayland-silent";
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::snprintf(at.sun_path, sizeof at.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    unsetenv("DISPLAY");
    setenv("WAYLAND_DISPLAY", path.c_str(), 1);

    const SinkOpener opener = system_sink_opener();
    const int asked = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    const int why = errno;
    EXPECT_LT(asked, 0) << "the compositor was connected to before Start";
    EXPECT_TRUE(why == EAGAIN || why == EWOULDBLOCK) << why;
    if (asked >= 0) close(asked);
    close(listener);
    unlink(path.c_str());
    rmdir(dir);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!become_test_user()) {
        std::fprintf(stderr, "cannot become the user %s\n", TEST_USER);
        return 1;
    }
    return RUN_ALL_TESTS();
}
