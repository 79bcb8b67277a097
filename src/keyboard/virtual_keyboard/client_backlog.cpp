#include "keyboard/virtual_keyboard/client_backlog.h"

#include <dirent.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace wayland {

double fullest_of(const std::vector<SocketQueue>& queues,
                  const std::vector<std::uint32_t>& inodes) {
    double most = 0;
    for (const SocketQueue& q : queues)
        if (q.sndbuf > 0 && std::find(inodes.begin(), inodes.end(), q.inode) != inodes.end())
            most = std::max(most, static_cast<double>(q.queued) / q.sndbuf);
    return most;
}

bool any_queued(const std::vector<SocketQueue>& queues, const std::vector<std::uint32_t>& inodes) {
    return std::any_of(queues.begin(), queues.end(), [&](const SocketQueue& q) {
        return q.queued > 0 && std::find(inodes.begin(), inodes.end(), q.inode) != inodes.end();
    });
}

namespace {

constexpr unsigned TCP_ESTABLISHED_STATE = 1;  // the state a connected Unix socket is in

// The inode of a socket descriptor's link in /proc ("socket:[1234]"), or 0.
std::uint32_t socket_inode(const std::string& link) {
    if (link.rfind("socket:[", 0) != 0) return 0;
    return static_cast<std::uint32_t>(std::strtoul(link.c_str() + 8, nullptr, 10));
}

}  // namespace

std::unique_ptr<ClientBacklog> ClientBacklog::open(int display_fd) {
    ucred peer{};
    socklen_t len = sizeof peer;
    struct stat own {};
    if (getsockopt(display_fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.pid <= 0 ||
        fstat(display_fd, &own) != 0)
        return nullptr;
    std::unique_ptr<ClientBacklog> b(new ClientBacklog);
    b->compositor_pid_ = peer.pid;
    b->own_ = static_cast<std::uint32_t>(own.st_ino);
    // The display's own path: the compositor's end of each program's
    // connection bears it (XWayland's, a socket pair, bears none).
    sockaddr_un address{};
    socklen_t address_len = sizeof address;
    if (getpeername(display_fd, reinterpret_cast<sockaddr*>(&address), &address_len) == 0 &&
        address_len > offsetof(sockaddr_un, sun_path))
        b->display_path_.assign(
            address.sun_path,
            strnlen(address.sun_path, address_len - offsetof(sockaddr_un, sun_path)));
    b->netlink_ = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (b->netlink_ < 0) return nullptr;
    // The kernel answers a dump at once; a second is the bound on a read.
    const timeval bound{1, 0};
    setsockopt(b->netlink_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    if (!b->find_sockets() || !b->read()) return nullptr;
    return b;
}

ClientBacklog::~ClientBacklog() {
    if (netlink_ >= 0) ::close(netlink_);
}

bool ClientBacklog::find_sockets() {
    // A compositor whose descriptors we may not list (another user's, or one
    // with capabilities) leaves only our own connection: not enough to go by.
    const std::string dir = "/proc/" + std::to_string(compositor_pid_) + "/fd";
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    watched_.assign(1, own_);
    while (const dirent* e = readdir(d)) {
        char link[64];
        const std::string path = dir + "/" + e->d_name;
        const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
        if (n <= 0) continue;
        link[n] = 0;
        if (const std::uint32_t inode = socket_inode(link)) watched_.push_back(inode);
    }
    closedir(d);
    return watched_.size() > 1;
}

std::optional<std::vector<SocketQueue>> ClientBacklog::read() {
    if (!find_sockets()) return std::nullopt;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = 1u << TCP_ESTABLISHED_STATE;
    ask.request.udiag_show = UDIAG_SHOW_MEMINFO | UDIAG_SHOW_NAME;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(netlink_, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof ask))
        return std::nullopt;
    std::vector<SocketQueue> out;
    alignas(nlmsghdr) static thread_local std::array<char, 32768> buffer;
    for (;;) {
        const ssize_t n = recv(netlink_, buffer.data(), buffer.size(), 0);
        if (n <= 0) return std::nullopt;
        int left = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) return out;
            if (h->nlmsg_type == NLMSG_ERROR) return std::nullopt;
            const auto* msg = static_cast<const unix_diag_msg*>(NLMSG_DATA(h));
            if (std::find(watched_.begin(), watched_.end(), msg->udiag_ino) == watched_.end())
                continue;
            int attrs = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *msg));
            std::optional<SocketQueue> queue;
            bool other_server = false;
            for (auto* a = reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(msg) + 1);
                 RTA_OK(a, attrs); a = RTA_NEXT(a, attrs)) {
                if (a->rta_type == UNIX_DIAG_NAME) {
                    // A connection to another server of the compositor's (its
                    // IPC socket: a status bar that reads slowly) is no
                    // program's keyboard.
                    // The path as bound, up to its end (a server may bind
                    // with the NULs after it).
                    const auto* path = static_cast<const char*>(RTA_DATA(a));
                    const std::string_view name(path, strnlen(path, RTA_PAYLOAD(a)));
                    other_server = name != display_path_;
                } else if (a->rta_type == UNIX_DIAG_MEMINFO &&
                           RTA_PAYLOAD(a) >= (SK_MEMINFO_SNDBUF + 1) * sizeof(std::uint32_t)) {
                    const auto* mem = static_cast<const std::uint32_t*>(RTA_DATA(a));
                    queue = SocketQueue{msg->udiag_ino, mem[SK_MEMINFO_WMEM_ALLOC],
                                        mem[SK_MEMINFO_SNDBUF]};
                }
            }
            if (queue && !other_server) out.push_back(*queue);
        }
    }
}

}  // namespace wayland
