// An Xvfb of the test's own (display number chosen by Xvfb itself), helper
// processes on it, and the few Xlib calls the typing tests need.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace xtest_support {

using namespace std::chrono_literals;

// Standard output and error go to /dev/null; other descriptors are inherited as
// they are (opened without close-on-exec).
inline pid_t spawn(const std::vector<std::string>& args) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

inline void end(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Windows may vanish while the tests look at them (Chromium makes and drops
// helper windows): such errors are expected, and Xlib's default handler would
// end the test program. Set once, before any sink adds its own in front.
inline int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

class XServer {
  public:
    // With `window_manager`, openbox runs on it as on a desktop: it re-reads
    // the keyboard map and grabs its keys again at every change of the map,
    // and the focus goes through it, as a click would.
    explicit XServer(bool window_manager = false) {
        static const bool handler_set = (XSetErrorHandler(ignore_x_errors), true);
        (void)handler_set;
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                      "-nolisten", "tcp", "-noreset"});
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return;
        display_name_ = ":" + number;
        setenv("DISPLAY", display_name_.c_str(), 1);
        display_ = XOpenDisplay(display_name_.c_str());
        if (display_ && window_manager) start_window_manager();
    }
    ~XServer() {
        end(wm_);
        if (display_) XCloseDisplay(display_);
        end(pid_);
        unsetenv("DISPLAY");
    }
    Display* display() const { return display_; }
    // openbox's process, where it runs.
    pid_t window_manager() const { return wm_; }

    // A top-level window by its exact name, waiting for it to appear.
    Window find(const std::string& name, std::chrono::milliseconds timeout = 10s) const {
        const auto until = std::chrono::steady_clock::now() + timeout;
        do {
            Window root_ret, parent;
            Window* children = nullptr;
            unsigned n = 0;
            if (XQueryTree(display_, DefaultRootWindow(display_), &root_ret, &parent, &children,
                           &n)) {
                for (unsigned i = 0; i < n; ++i) {
                    // A window manager puts each program's window in a frame of its own.
                    if (Window w =
                            named(children[i], name) ? children[i] : framed(children[i], name)) {
                        XFree(children);
                        return w;
                    }
                }
                if (children) XFree(children);
            }
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < until);
        return 0;
    }

    bool named(Window w, const std::string& name) const {
        XWindowAttributes a{};
        return XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable &&
               title_of(w) == name;
    }
    Window framed(Window frame, const std::string& name) const {
        Window root_ret, parent, found = 0;
        Window* children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(display_, frame, &root_ret, &parent, &children, &n)) return 0;
        for (unsigned i = 0; i < n && !found; ++i)
            if (named(children[i], name)) found = children[i];
        if (children) XFree(children);
        return found;
    }

    // WM_NAME of any type: Chromium writes it as UTF8_STRING, which XFetchName skips.
    std::string title_of(Window w) const {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string title;
        if (XGetWindowProperty(display_, w, XA_WM_NAME, 0, 1024, False, AnyPropertyType, &type,
                               &format, &count, &after, &data) == Success &&
            data) {
            if (format == 8) title.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
        return title;
    }

    void focus(Window w) const {
        if (wm_ <= 0) {
            XSetInputFocus(display_, w, RevertToParent, CurrentTime);
            XSync(display_, False);
            return;
        }
        // Asked of the window manager (_NET_ACTIVE_WINDOW, as a pager does),
        // then waited for.
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, DefaultRootWindow(display_), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XSync(display_, False);
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until) {
            Window now = 0;
            int revert = 0;
            XGetInputFocus(display_, &now, &revert);
            if (within(now, w)) return;
            std::this_thread::sleep_for(20ms);
        }
    }

  private:
    // Whether `w` is `top` or inside it.
    bool within(Window w, Window top) const {
        for (int depth = 0; w && depth < 32; ++depth) {
            if (w == top) return true;
            Window root_ret, parent = 0;
            Window* children = nullptr;
            unsigned n = 0;
            if (!XQueryTree(display_, w, &root_ret, &parent, &children, &n)) return false;
            if (children) XFree(children);
            if (parent == root_ret) return false;
            w = parent;
        }
        return false;
    }

    void start_window_manager() {
        wm_ = spawn({"openbox"});
        const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < until) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            const bool up =
                XGetWindowProperty(display_, DefaultRootWindow(display_), check, 0, 1, False,
                                   XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
                data && count == 1;
            if (data) XFree(data);
            if (up) return;
            std::this_thread::sleep_for(50ms);
        }
    }

    pid_t wm_ = -1;
    pid_t pid_ = -1;
    std::string display_name_;
    Display* display_ = nullptr;
};

// A TCP port on the loopback that nothing listens on just now (for a server a
// test starts), and whether something listens on one.
inline int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}
inline bool accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

inline bool wait_for_file(const std::string& path, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (access(path.c_str(), F_OK) != 0) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

inline std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Waits until the file holds at least `size` bytes and then stops growing.
inline std::string settled(const std::string& path, std::size_t size,
                           std::chrono::milliseconds timeout = 20s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::string last = read_file(path);
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(100ms);
        std::string now = read_file(path);
        if (now.size() >= size && now == last) return now;
        last = std::move(now);
    }
    return last;
}

}  // namespace xtest_support
