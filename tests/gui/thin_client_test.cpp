// Programs that pass keys on, for real: an RDP client (xfreerdp) and a VNC
// viewer (TigerVNC's) focused on one X server under openbox, each showing a
// second X server whose xterm is the code's real target. What the xterm got
// is what the user's remote session got.
// GoogleTest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "keyboard/keyboard_output.h"
#include "xserver.h"

namespace {

using namespace xtest_support;

// Whether some client holds the keyboard of `d` (a trial grab fails).
bool keyboard_held(Display* d) {
    XSync(d, False);
    const int status =
        XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
    XSync(d, False);
    return status == AlreadyGrabbed;
}

// The other computer: an X server with an xterm whose `cat` writes every line
// it is typed to a file, and the server that shows it (RDP or VNC).
class Remote {
  public:
    enum class Server { rdp, vnc };
    explicit Remote(Server server) : port_(free_port()) {
        char dir_template[] = "/tmp/remote-XXXXXX";
        if (!mkdtemp(dir_template)) return;
        dir_ = dir_template;
        file_ = dir_ + "/typed";
        if (server == Server::rdp) {
            x_.emplace();
            if (!x_->display()) return;
            server_ = spawn({"freerdp-shadow-cli", "/port:" + std::to_string(port_),
                             "/bind-address:127.0.0.1", "-auth"});
        } else {
            // Xvnc is an X server and the VNC server in one; it picks its own
            // display number, as the tests' Xvfb do.
            int fds[2];
            if (pipe(fds) != 0) return;
            server_ = spawn({"Xvnc", "-displayfd", std::to_string(fds[1]), "-rfbport",
                             std::to_string(port_), "-localhost", "-SecurityTypes", "None",
                             "-geometry", "800x600", "-nolisten", "tcp", "-AlwaysShared"});
            close(fds[1]);
            char ch;
            display_ = ":";
            while (read(fds[0], &ch, 1) == 1 && ch != '\n') display_ += ch;
            close(fds[0]);
            if (display_.size() < 2) return;
            setenv("DISPLAY", display_.c_str(), 1);
            own_display_ = XOpenDisplay(display_.c_str());
            if (!own_display_) return;
        }
        xterm_ = spawn({"xterm", "-T", "remote-target", "-e", "sh", "-c", "cat > " + file_});
        const Window w = find_remote("remote-target");
        if (!w) return;
        XSetInputFocus(display(), w, RevertToParent, CurrentTime);
        XSync(display(), False);
        ready_ = wait_for_file(file_, 30s);
    }
    ~Remote() {
        end(xterm_);
        if (own_display_) XCloseDisplay(own_display_);
        end(server_);
        std::remove(file_.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    Remote(const Remote&) = delete;
    Remote& operator=(const Remote&) = delete;

    bool ready() const { return ready_; }
    int port() const { return port_; }
    std::string typed(std::size_t size) const { return settled(file_, size, 30s); }

  private:
    Display* display() const { return own_display_ ? own_display_ : x_->display(); }
    Window find_remote(const std::string& title) {
        if (x_) return x_->find(title, 60s);
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < until) {
            Window root_ret, parent, *children = nullptr, found = 0;
            unsigned n = 0;
            if (XQueryTree(own_display_, DefaultRootWindow(own_display_), &root_ret, &parent,
                           &children, &n)) {
                for (unsigned i = 0; i < n && !found; ++i) {
                    char* name = nullptr;
                    XWindowAttributes a{};
                    if (XGetWindowAttributes(own_display_, children[i], &a) &&
                        a.map_state == IsViewable && XFetchName(own_display_, children[i], &name) &&
                        name) {
                        if (title == name) found = children[i];
                    }
                    if (name) XFree(name);
                }
                if (children) XFree(children);
            }
            if (found) return found;
            std::this_thread::sleep_for(50ms);
        }
        return 0;
    }

    int port_;
    std::optional<XServer> x_;
    std::string display_;
    Display* own_display_ = nullptr;
    std::string dir_, file_;
    pid_t server_ = -1, xterm_ = -1;
    bool ready_ = false;
};

struct Client {
    const char* name;
    Remote::Server server;
    std::vector<std::string> argv;  // "PORT" stands for the server's port
    std::string klass;              // its window's class (WM_CLASS)
    bool grabs;                     // it takes the keyboard while focused
};
void PrintTo(const Client& c, std::ostream* os) { *os << c.name; }

// Why show_client() last gave 0: whether the client had ended, and the
// classes of the windows that were there, so that a failure tells which.
std::string g_not_shown;

std::string windows_and_client(Display* d, pid_t pid) {
    // Looked at, not reaped: the test still ends the client by its pid.
    siginfo_t info{};
    const bool ended =
        waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid;
    std::string out = ended ? "the client ended (status " + std::to_string(info.si_status) + ")"
                            : "the client still runs";
    out += "; windows:";
    Window root_ret, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &children, &n)) return out;
    for (unsigned i = 0; i < n; ++i) {
        Window r2, p2, *kids = nullptr;
        unsigned m = 0;
        std::vector<Window> these{children[i]};
        if (XQueryTree(d, children[i], &r2, &p2, &kids, &m))
            these.insert(these.end(), kids, kids + m);
        for (std::size_t j = 0; j < these.size(); ++j) {
            XClassHint hint{};
            XWindowAttributes a{};
            if (!XGetWindowAttributes(d, these[j], &a) || !XGetClassHint(d, these[j], &hint))
                continue;
            out += std::string(" ") + (j ? "  " : "") + (hint.res_class ? hint.res_class : "?") +
                   (a.map_state == IsViewable ? "" : " (unmapped)");
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        if (kids) XFree(kids);
    }
    if (children) XFree(children);
    return out;
}

// Starts the client on the local X server (DISPLAY) and gives it the focus;
// 0 if its window did not show or, for one that grabs, it did not capture the
// keyboard (g_not_shown then says what there was).
Window show_client(const XServer& local, const Client& c, int port, pid_t& pid) {
    std::vector<std::string> argv;
    for (const std::string& a : c.argv) {
        std::string arg = a;
        if (const auto at = arg.find("PORT"); at != std::string::npos)
            arg.replace(at, 4, std::to_string(port));
        argv.push_back(arg);
    }
    pid = spawn(argv);
    if (pid <= 0) return 0;
    Display* d = local.display();
    Window w = 0;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!w && std::chrono::steady_clock::now() < until) {
        Window root_ret, parent, *children = nullptr;
        unsigned n = 0;
        if (XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &children, &n))
            for (unsigned i = 0; i < n && !w; ++i) {
                Window inner = 0, r2, p2, *kids = nullptr;
                unsigned m = 0;
                if (XQueryTree(d, children[i], &r2, &p2, &kids, &m))
                    for (unsigned j = 0; j < m && !inner; ++j) {
                        XClassHint hint{};
                        XWindowAttributes a{};
                        if (!XGetWindowAttributes(d, kids[j], &a) || a.map_state != IsViewable ||
                            !XGetClassHint(d, kids[j], &hint))
                            continue;
                        if (hint.res_class && c.klass == hint.res_class) inner = kids[j];
                        if (hint.res_name) XFree(hint.res_name);
                        if (hint.res_class) XFree(hint.res_class);
                    }
                if (kids) XFree(kids);
                w = inner;
            }
        if (children) XFree(children);
        if (!w) std::this_thread::sleep_for(100ms);
    }
    if (!w) {
        g_not_shown = "no window of class " + c.klass + ": " + windows_and_client(d, pid);
        return 0;
    }
    local.focus(w);
    if (c.grabs) {
        const auto held_by = std::chrono::steady_clock::now() + 30s;
        while (!keyboard_held(d) && std::chrono::steady_clock::now() < held_by)
            std::this_thread::sleep_for(50ms);
        if (!keyboard_held(d)) {
            g_not_shown = "the keyboard was not captured: " + windows_and_client(d, pid);
            return 0;
        }
    }
    return w;
}

// Types a code and its Enter, as the server does for an accepted one.
void type_code(KeyboardOutput& kb, const std::string& code) {
    const auto checked = kb.check(code);
    ASSERT_TRUE(checked.ok()) << code << ": refused, " << refusal_name(checked.error().refusal.why);
    ASSERT_TRUE(kb.type_text(code).ok()) << code;
    ASSERT_TRUE(kb.click_key(NamedKey::enter).ok()) << code;
}

const Client XFREERDP{"xfreerdp_grabbing",
                      Remote::Server::rdp,
                      {"xfreerdp", "/v:127.0.0.1:PORT", "/cert:ignore", "/size:640x480"},
                      "xfreerdp",
                      true};

class ThinClient : public ::testing::TestWithParam<Client> {};

// The client focused under a window manager: every code arrives exactly, on
// the keys of the user's layout (repeated digits included); a code with a
// character the active layout lacks is refused whole and named.
TEST_P(ThinClient, EveryCodeArrivesExactlyOrIsRefusedWhole) {
    const Client& c = GetParam();
    Remote remote(c.server);
    ASSERT_TRUE(remote.ready()) << "the remote session did not start";
    XServer local(true);
    ASSERT_NE(local.display(), nullptr);
    pid_t client = -1;
    ASSERT_NE(show_client(local, c, remote.port(), client), 0u)
        << "the client did not show, or did not capture the keyboard: " << g_not_shown;

    auto kb = KeyboardOutput::open(system_sink_opener());
    ASSERT_TRUE(kb.ok());
    std::string expected;
    // The first code also tells that the session takes keys.
    for (const char* code : {"4006381333931", "ABC-xyz-123", "1111222233334444", "a  b\tc"}) {
        ASSERT_NO_FATAL_FAILURE(type_code(kb.value(), code));
        EXPECT_EQ(kb.value().way(), "XTest, keys on the layout, to a program that passes them on");
        expected += std::string(code) + "\n";
        ASSERT_EQ(remote.typed(expected.size()), expected) << "after " << code;
    }
    // A character the layout ("us") has no key for: not a key goes.
    const auto refused = kb.value().check("Жук-7");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().refusal.why, Refusal::Why::not_passed_on);
    EXPECT_EQ(refused.error().refusal.character, U'Ж');
    ASSERT_NO_FATAL_FAILURE(type_code(kb.value(), "7"));
    EXPECT_EQ(remote.typed(expected.size() + 2), expected + "7\n") << "nothing of the refused code";
    end(client);
}

INSTANTIATE_TEST_SUITE_P(Clients, ThinClient,
                         ::testing::Values(XFREERDP,
                                           Client{"xfreerdp_not_grabbing",
                                                  Remote::Server::rdp,
                                                  {"xfreerdp", "/v:127.0.0.1:PORT", "/cert:ignore",
                                                   "/size:640x480", "-grab-keyboard"},
                                                  "xfreerdp",
                                                  false},
                                           Client{"vncviewer_full_screen",
                                                  Remote::Server::vnc,
                                                  {"xtigervncviewer", "-FullScreen",
                                                   "127.0.0.1::PORT"},
                                                  "TigerVNC Viewer",
                                                  true},
                                           Client{"vncviewer_in_a_window",
                                                  Remote::Server::vnc,
                                                  {"xtigervncviewer", "127.0.0.1::PORT"},
                                                  "TigerVNC Viewer",
                                                  false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A screen locker started while the client holds the keyboard: its window
// over the client tells that the grab may be the locker's, and no code goes
// (in the locker it would be a failed login). Once it is gone, codes go again.
TEST(ThinClientGrab, NothingGoesWhileALockerCoversTheClient) {
    Remote remote(Remote::Server::rdp);
    ASSERT_TRUE(remote.ready()) << "the remote session did not start";
    XServer local(true);
    ASSERT_NE(local.display(), nullptr);
    pid_t client = -1;
    const Window w = show_client(local, XFREERDP, remote.port(), client);
    ASSERT_NE(w, 0u) << "the client did not show, or did not capture the keyboard: " << g_not_shown;
    auto kb = KeyboardOutput::open(system_sink_opener());
    ASSERT_TRUE(kb.ok());
    ASSERT_NO_FATAL_FAILURE(type_code(kb.value(), "111"));
    ASSERT_EQ(remote.typed(4), "111\n");

    const pid_t locker = spawn({"i3lock", "--nofork", "--color=000000"});
    ASSERT_GT(locker, 0);
    // Locked once its window covers the screen.
    Display* d = local.display();
    const auto shown = [&] {
        Window root_ret, parent, *children = nullptr;
        unsigned n = 0;
        bool found = false;
        if (XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &children, &n))
            for (unsigned i = 0; i < n && !found; ++i) {
                XWindowAttributes a{};
                found = XGetWindowAttributes(d, children[i], &a) && a.override_redirect &&
                        a.map_state == IsViewable && a.width >= 1024 && a.height >= 768;
            }
        if (children) XFree(children);
        return found;
    };
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!shown() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(shown()) << "i3lock did not show";
    ASSERT_TRUE(keyboard_held(d));
    const auto refused = kb.value().check("4006381333931");
    ASSERT_FALSE(refused.ok()) << "a code would have gone to the locker or behind it";
    EXPECT_EQ(refused.error(), KeyboardError::refused({Refusal::Why::keyboard_grabbed}));

    end(locker);
    local.focus(w);
    const auto grabbed_again = std::chrono::steady_clock::now() + 60s;
    while (!kb.value().check("222").ok() && std::chrono::steady_clock::now() < grabbed_again)
        std::this_thread::sleep_for(50ms);
    ASSERT_NO_FATAL_FAILURE(type_code(kb.value(), "222"));
    EXPECT_EQ(remote.typed(8), "111\n222\n") << "nothing reached the remote session meanwhile";
    end(client);
}

// A program that passes keys on, with its own menu open over it (as
// Remmina's toolbar menus are): the menu holds the keyboard and the code's
// Enter would pick its item, so nothing goes. Played by a GTK window of that
// program's class.
TEST(ThinClientGrab, ItsOwnMenuGetsNothing) {
    XServer local(true);
    ASSERT_NE(local.display(), nullptr);
    char dir_template[] = "/tmp/menu-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string file = std::string(dir_template) + "/typed";
    const pid_t menu = spawn(
        {"/usr/bin/python3", TEXT_TARGET, "gtk-menu", file, "remote-menu", "org.remmina.Remmina"});
    const Window w = local.find("remote-menu", 60s);
    ASSERT_NE(w, 0u);
    local.focus(w);
    ASSERT_TRUE(wait_for_file(file + ".ready", 60s)) << "the menu did not open";
    auto kb = KeyboardOutput::open(system_sink_opener());
    ASSERT_TRUE(kb.ok());
    const auto refused = kb.value().check("4006381333931");
    ASSERT_FALSE(refused.ok()) << "the code's Enter would have picked the menu item";
    EXPECT_EQ(refused.error(), KeyboardError::refused({Refusal::Why::keyboard_grabbed}));

    kill(menu, SIGUSR1);  // the user closes the menu
    ASSERT_TRUE(wait_for_file(file + ".closed.ready", 60s));
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!kb.value().check("4006381333931").ok() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    ASSERT_NO_FATAL_FAILURE(type_code(kb.value(), "4006381333931"));
    EXPECT_EQ(kb.value().way(), "XTest, keys on the layout, to a program that passes them on");
    EXPECT_EQ(settled(file, 14, 60s), "4006381333931\n") << "nothing before it, no item picked";
    end(menu);
    for (const char* suffix : {"", ".ready", ".closed.ready"}) std::remove((file + suffix).c_str());
    rmdir(dir_template);
}

}  // namespace
