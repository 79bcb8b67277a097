// The kernel's routing messages (rtnetlink): an address, a link or an IPv4
// route added, removed or changed.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "net/address_watch.h"

namespace net {

namespace {

class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

class Netlink final : public AddressWatch {
  public:
    Netlink(int socket, int wake) : socket_(socket), wake_(wake) {}

    News wait(std::chrono::milliseconds at_most, std::stop_token stop) override {
        if (stop.stop_requested()) return News::stopped;
        std::stop_callback on_stop(stop, [this] {
            const std::uint64_t one = 1;
            (void)!write(wake_.get(), &one, sizeof one);
        });
        pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        int n = 0;
        do {
            n = poll(fds, 2, static_cast<int>(at_most.count()));
        } while (n < 0 && errno == EINTR && !stop.stop_requested());
        if (stop.stop_requested()) return News::stopped;
        if (n < 0) return News::failed;
        if (n == 0) return News::quiet;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            // An overrun (ENOBUFS) lost messages, not the watch: news all the same.
            int error = 0;
            socklen_t size = sizeof error;
            getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &size);
            if (error != ENOBUFS) return News::failed;
        }
        // What came is read and dropped: its content does not matter, only
        // that something changed. A burst (an address, then its route) is one.
        char buffer[8192];
        while (recv(socket_.get(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
        return News::changed;
    }

  private:
    Descriptor socket_, wake_;
};

}  // namespace

std::unique_ptr<AddressWatch> AddressWatch::open() {
    const int s = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (s < 0) return nullptr;
    sockaddr_nl at{};
    at.nl_family = AF_NETLINK;
    at.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || wake < 0) {
        close(s);
        if (wake >= 0) close(wake);
        return nullptr;
    }
    return std::make_unique<Netlink>(s, wake);
}

}  // namespace net
