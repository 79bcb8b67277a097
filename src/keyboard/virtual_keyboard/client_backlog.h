// How much of what a Wayland compositor sent its programs they have not read
// yet, as the kernel counts it on the compositor's sockets. Nothing in the
// protocols tells when a program has read its events (a round trip proves
// only that the compositor handled our requests), yet a compositor on
// libwayland 1.21 drops a program whose socket is full: it keeps only a few
// KB more of its own and then ends the connection. The kernel knows what is
// queued on every Unix socket (sock_diag), and the compositor's end of each
// program's connection carries what that program has not taken off it yet.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wayland {

// One socket's send side as sock_diag tells it.
struct SocketQueue {
    std::uint32_t inode = 0;
    std::uint32_t queued = 0;  // bytes (with the kernel's overhead) not read by its peer
    std::uint32_t sndbuf = 0;  // what may be queued before a send fails
};

// The fullest of `queues` among `inodes`, as a share of its send buffer
// (0 when none of them is queued on or none is found).
double fullest_of(const std::vector<SocketQueue>& queues, const std::vector<std::uint32_t>& inodes);

// Whether any of `inodes` has anything queued at all.
bool any_queued(const std::vector<SocketQueue>& queues, const std::vector<std::uint32_t>& inodes);

class ClientBacklog {
  public:
    // For the compositor at the other end of `display_fd` (its process, by
    // the socket's credentials, and each Unix socket it holds but those it
    // accepted on other servers of its own; XWayland's is included), and for
    // `display_fd` itself: what the compositor has not read of ours. Nothing
    // where the system tells neither.
    static std::unique_ptr<ClientBacklog> open(int display_fd);
    ~ClientBacklog();
    ClientBacklog(const ClientBacklog&) = delete;
    ClientBacklog& operator=(const ClientBacklog&) = delete;

    // The queues of the watched sockets now; nothing when the kernel did not
    // answer. The compositor's sockets are looked up anew each time: programs
    // come and go.
    std::optional<std::vector<SocketQueue>> read();
    const std::vector<std::uint32_t>& watched() const { return watched_; }

  private:
    ClientBacklog() = default;
    bool find_sockets();
    int netlink_ = -1;
    int compositor_pid_ = 0;
    std::uint32_t own_ = 0;     // the inode of our own connection
    std::string display_path_;  // the compositor's Wayland socket
    std::vector<std::uint32_t> watched_;
};

}  // namespace wayland
