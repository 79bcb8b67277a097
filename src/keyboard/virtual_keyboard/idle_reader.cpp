#include "keyboard/virtual_keyboard/idle_reader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "base/os_error.h"
#include "base/stop_wait.h"

namespace wayland {

Result<std::unique_ptr<IdleReader>, std::string> IdleReader::start(wl_display* display) {
    const int idle = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (idle < 0) return fail("no eventfd: " + os_error_text(errno));
    auto reader = std::unique_ptr<IdleReader>(new IdleReader(display, idle));
    IdleReader* self = reader.get();
    reader->thread_ = std::jthread([self](std::stop_token stop) { self->read_while_idle(stop); });
    return reader;
}

IdleReader::~IdleReader() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    ::close(idle_);
}

void IdleReader::read_while_idle(std::stop_token stop_token) {
    StopWait stop(std::move(stop_token));
    for (;;) {
        bool typing = false;
        {
            std::lock_guard lock(io_);
            typing = busy_;
        }
        // While a code is typed, the end of it is awaited instead.
        const int fd = typing ? idle_ : wl_display_get_fd(display_);
        if (stop.until(fd, StopWait::Clock::time_point::max()) != StopWait::Woke::readable) return;
        std::lock_guard lock(io_);
        if (typing) {
            std::uint64_t count = 0;
            (void)!::read(idle_, &count, sizeof count);
            continue;
        }
        if (busy_) continue;
        if (!read_ready_events()) return;  // the connection failed: nothing more comes
    }
}

bool IdleReader::read_ready_events() {
    while (wl_display_prepare_read(display_) != 0)
        if (wl_display_dispatch_pending(display_) < 0) return false;
    pollfd ready{wl_display_get_fd(display_), POLLIN, 0};
    if (::poll(&ready, 1, 0) > 0) {
        if (wl_display_read_events(display_) < 0) return false;
    } else {
        wl_display_cancel_read(display_);
    }
    if (wl_display_dispatch_pending(display_) < 0) return false;
    return wl_display_get_error(display_) == 0;
}

IdleReader::Busy::Busy(IdleReader& reader) : reader_(reader) {
    std::lock_guard lock(reader_.io_);
    reader_.busy_ = true;
}

IdleReader::Busy::~Busy() {
    {
        std::lock_guard lock(reader_.io_);
        reader_.busy_ = false;
    }
    const std::uint64_t one = 1;
    (void)!::write(reader_.idle_, &one, sizeof one);
}

}  // namespace wayland
