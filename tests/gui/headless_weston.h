// A headless Weston of the test's own: a Wayland desktop that offers neither
// the virtual keyboard protocol nor a portal of its own.
#pragma once

#include <sys/stat.h>

#include <string>

#include "sway.h"

namespace sway_support {

// Run as whoever the test is.
class Weston {
  public:
    Weston() {
        char tmpl[] = "/tmp/weston-test-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir_ = tmpl;
        const std::string runtime = dir_ + "/run";
        mkdir(runtime.c_str(), 0700);
        pid_ = xtest_support::spawn({"env", "XDG_RUNTIME_DIR=" + runtime, "HOME=" + dir_, "weston",
                                     "--backend=headless-backend.so", "--socket=wayland-test",
                                     "--log=" + dir_ + "/weston.log"});
        socket_ = runtime + "/wayland-test";
        if (!wait_for_file(socket_, 60s)) socket_.clear();
    }
    ~Weston() { end_session(pid_, dir_); }
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;

    // Absolute: libwayland takes a path in WAYLAND_DISPLAY.
    const std::string& socket() const { return socket_; }
    std::string log() const { return read_file(dir_ + "/weston.log"); }

  private:
    std::string dir_, socket_;
    pid_t pid_ = -1;
};

}  // namespace sway_support
