// What a program has not read of its compositor's events, as the kernel
// tells it on the sending end: the pace of the virtual keyboard goes by it.
#include "keyboard/virtual_keyboard/client_backlog.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

std::uint32_t inode_of(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? static_cast<std::uint32_t>(st.st_ino) : 0;
}

// This process plays the compositor and its program: one end of a pair is
// the "display" connection, whose peer (this process) holds the other end.
// What is written to an end and not read from its peer is queued on it, and
// reading it empties the queue again.
TEST(ClientBacklog, TellsWhatThePeerHasNotRead) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const auto backlog = wayland::ClientBacklog::open(pair[0]);
    ASSERT_TRUE(backlog) << "sock_diag or /proc/self/fd could not be read";
    const std::uint32_t sender = inode_of(pair[1]);
    const auto& watched = backlog->watched();
    EXPECT_NE(std::find(watched.begin(), watched.end(), inode_of(pair[0])), watched.end());
    EXPECT_NE(std::find(watched.begin(), watched.end(), sender), watched.end());

    auto now = backlog->read();
    ASSERT_TRUE(now);
    EXPECT_FALSE(wayland::any_queued(*now, {sender}));
    const std::vector<char> events(20000, 'k');
    ASSERT_EQ(write(pair[1], events.data(), events.size()), static_cast<ssize_t>(events.size()));
    now = backlog->read();
    ASSERT_TRUE(now);
    EXPECT_TRUE(wayland::any_queued(*now, {sender}));
    const double full = wayland::fullest_of(*now, {sender});
    EXPECT_GT(full, 0.0);
    EXPECT_LT(full, 1.0);
    EXPECT_EQ(wayland::fullest_of(*now, {sender + 1000000}), 0.0) << "not a watched socket";

    std::vector<char> got(events.size());
    std::size_t read_so_far = 0;
    while (read_so_far < got.size()) {
        const ssize_t n = read(pair[0], got.data() + read_so_far, got.size() - read_so_far);
        ASSERT_GT(n, 0);
        read_so_far += static_cast<std::size_t>(n);
    }
    now = backlog->read();
    ASSERT_TRUE(now);
    EXPECT_FALSE(wayland::any_queued(*now, {sender})) << "read, yet still queued";
    EXPECT_EQ(wayland::fullest_of(*now, {sender}), 0.0);
    close(pair[0]);
    close(pair[1]);
}

// A listening socket at `path` with one connection to it: {client, accepted}.
std::pair<int, int> connected_at(const std::string& path, int& listener) {
    listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0)
        return {-1, -1};
    const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return {-1, -1};
    return {client, accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)};
}

// The compositor's end of a program's connection bears the display's path;
// a connection to another server of the compositor's (its IPC socket, which
// a status bar reads) is not a program's keyboard and is not waited for.
TEST(ClientBacklog, OnlyConnectionsToTheDisplayCount) {
    char dir[] = "/tmp/backlog-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string display = std::string(dir) + "/wayland-9", ipc = std::string(dir) + "/ipc";
    int display_listener = -1, ipc_listener = -1;
    const auto [ours, program] = connected_at(display, display_listener);
    const auto [bar, bar_served] = connected_at(ipc, ipc_listener);
    ASSERT_GE(program, 0);
    ASSERT_GE(bar_served, 0);
    // `ours` is the receiver's connection; this process is the compositor too.
    const auto backlog = wayland::ClientBacklog::open(ours);
    ASSERT_TRUE(backlog);
    const std::vector<char> events(8000, 'e');
    ASSERT_EQ(write(program, events.data(), events.size()), static_cast<ssize_t>(events.size()));
    ASSERT_EQ(write(bar_served, events.data(), events.size()), static_cast<ssize_t>(events.size()));
    const auto now = backlog->read();
    ASSERT_TRUE(now);
    EXPECT_TRUE(wayland::any_queued(*now, {inode_of(program)})) << "a program's connection";
    EXPECT_FALSE(wayland::any_queued(*now, {inode_of(bar_served)})) << "the IPC's";
    for (int fd : {ours, program, bar, bar_served, display_listener, ipc_listener}) close(fd);
    unlink(display.c_str());
    unlink(ipc.c_str());
    rmdir(dir);
}

// A descriptor that is no socket has no compositor at its other end.
TEST(ClientBacklog, NothingWithoutAPeer) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    EXPECT_EQ(wayland::ClientBacklog::open(pipe_fds[0]), nullptr);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

}  // namespace
