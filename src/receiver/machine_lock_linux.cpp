// The lock as a Unix socket bound to a name in the abstract namespace: it has
// no file to go stale, and the kernel frees the name with the socket's last
// descriptor. Its scope is the network namespace, the same as the port's, so
// the two locks always see the same copies: one per computer, whichever user
// started it (the phones' port could not serve two anyway).
#include <errno.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "receiver/machine_lock.h"

void MachineLock::release() {
    if (const Native h = std::exchange(handle_, NONE); h != NONE) ::close(static_cast<int>(h));
}

Result<MachineLock, MachineLockFailure> take_machine_lock(std::string_view name) {
    // Never inherited: a program the receiver started must not keep it locked.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(MachineLockFailure{false, errno});
    MachineLock lock(fd);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // sun_path[0] stays 0: the abstract namespace, the name without a terminator.
    const std::size_t n = std::min(name.size(), sizeof sa.sun_path - 1);
    std::memcpy(sa.sun_path + 1, name.data(), n);
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
        const int e = errno;
        return fail(MachineLockFailure{e == EADDRINUSE, e});
    }
    return lock;
}
