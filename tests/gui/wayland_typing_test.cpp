// Typing on a Wayland desktop: a headless sway of the test's own, native
// Wayland windows (foot, GTK 3, Qt 5, Chromium) reached through the virtual
// keyboard, and an X11 window (xterm under XWayland) through XTest, the way
// chosen for each code by where the focus is.
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>

#include "base/utf8.h"
#include "codes.h"
#include "keyboard/keyboard_output.h"
#include "sway.h"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's runtime (its header comes with clang only).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using namespace sway_support;
using xtest_support::accepts;
using xtest_support::free_port;
using xtest_support::settled;

struct Target {
    const char* name;
    bool terminal;  // foot or xterm running `cat` in raw mode: Enter arrives as "\r"
};
void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

std::string utf8_of(char32_t c) {
    std::string out;
    utf8::append(out, c);
    return out;
}

// Text drawn from ASCII, Cyrillic, CJK, emoji and the space, the same every run.
std::string mixed_text(int length, std::uint32_t seed) {
    std::string text;
    for (int i = 0; i < length; ++i) {
        seed = seed * 1103515245 + 12345;
        const std::uint32_t r = seed >> 8;
        switch (r % 5) {
            case 0:
                text += utf8_of(0x21 + r / 5 % 94);
                break;
            case 1:
                text += utf8_of(0x410 + r / 5 % 64);
                break;
            case 2:
                text += utf8_of(0x4E00 + r / 5 % 0xBB8);
                break;
            case 3:
                text += utf8_of(0x1F600 + r / 5 % 80);
                break;
            default:
                text += ' ';
                break;
        }
    }
    return text;
}

// The text target script, copied where the test user can read it.
std::string text_target_copy;
std::string text_target_path;
// So is the program that plays the user's keyboard.
std::string user_keyboard_copy;

// One sway for the whole suite: it takes seconds to start with XWayland.
class Session : public ::testing::Environment {
  public:
    void SetUp() override {
        sway = std::make_unique<Sway>();
        if (!sway->ok()) return;
        text_target_path = sway->dir() + "/text_target.py";
        if (FILE* f = std::fopen(text_target_path.c_str(), "w")) {
            std::fwrite(text_target_copy.data(), 1, text_target_copy.size(), f);
            std::fclose(f);
        }
        setenv("WAYLAND_DISPLAY", sway->wayland_display().c_str(), 1);
        setenv("DISPLAY", sway->x_display().c_str(), 1);
        // The receiver's keyboard exists before any target, as it does from
        // the receiver's Start.
        opener = system_sink_opener();
        (void)system_session_starter()(std::stop_token{}, {});
    }
    void TearDown() override {
        opener = nullptr;
        sway.reset();
    }
    static inline std::unique_ptr<Sway> sway;
    static inline SinkOpener opener;
};

// A target window in the session that appends what it is typed to a file.
struct Window {
    Window(const Sway& s, const std::string& kind, const std::string& title,
           std::vector<std::string> env = {})
        : title(title) {
        file = s.dir() + "/" + title;
        const std::string shell =
            "stty raw -echo && : > '" + file + ".ready' && exec cat > '" + file + "'";
        if (kind == "foot")
            pid = s.run({"foot", "--title=" + title, "sh", "-c", shell});
        else if (kind == "xterm")
            pid = s.run({"xterm", "-u8", "-title", title, "-e", "sh", "-c", shell});
        else {
            for (const char* native : {"GDK_BACKEND=wayland", "QT_QPA_PLATFORM=wayland",
                                       "XDG_SESSION_TYPE=wayland", "MOZ_ENABLE_WAYLAND=1"})
                env.emplace_back(native);
            pid = s.run({"/usr/bin/python3", text_target_path, kind, file, title}, env);
        }
    }
    ~Window() { end(pid); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Shown, focused and taking keys. A browser adds its name to the title.
    bool ready(const Sway& s) const {
        const std::string focus = "[title=\"^" + title + "($| )\"] focus";
        const auto until = std::chrono::steady_clock::now() + 90s;
        while (std::chrono::steady_clock::now() < until) {
            if (s.msg(focus) && wait_for_file(file + ".ready", 1s)) return s.msg(focus);
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }
    std::string typed() const { return read_file(file); }

    std::string title, file;
    pid_t pid = -1;
};

// Types each line as the receiver does (the text, then Enter).
void type_lines(KeyboardOutput& kb, const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        const auto focus = kb.check(line);
        ASSERT_TRUE(focus.ok()) << kind_name(focus.error().kind) << ": "
                                << refusal_name(focus.error().refusal.why) << " "
                                << focus.error().message;
        EXPECT_TRUE(kb.type_text(line).ok());
        EXPECT_TRUE(kb.click_key(NamedKey::enter).ok());
    }
}

// A keyboard output of its own, as one phone connection has.
std::unique_ptr<KeyboardOutput> keyboard_output() {
    auto kb = KeyboardOutput::open(Session::opener);
    EXPECT_TRUE(kb.ok()) << (kb ? "" : kb.error().message);
    return kb ? std::make_unique<KeyboardOutput>(std::move(kb.value())) : nullptr;
}

std::string joined(const std::vector<std::string>& lines, const std::string& enter) {
    std::string out;
    for (const auto& l : lines) out += l + enter;
    return out;
}

class NativeWindow : public ::testing::TestWithParam<Target> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Session::sway && Session::sway->ok())
            << "sway did not start:\n"
            << (Session::sway ? Session::sway->log() : "");
        window = std::make_unique<Window>(*Session::sway, GetParam().name,
                                          std::string("wl-target-") + GetParam().name);
        ASSERT_TRUE(window->ready(*Session::sway)) << "the target never got ready";
    }
    void TearDown() override { window.reset(); }

    // Types the lines through `kb`, or through a keyboard output of their own.
    void expect_exact(const std::vector<std::string>& lines, KeyboardOutput* kb = nullptr) {
        const std::size_t before = window->typed().size();
        std::unique_ptr<KeyboardOutput> own;
        if (!kb) {
            own = keyboard_output();
            ASSERT_TRUE(own);
            kb = own.get();
        }
        type_lines(*kb, lines);
        const std::string want = joined(lines, enter());
        const std::string now = settled(window->file, before + want.size(), 60s);
        EXPECT_EQ(now.size() >= before ? now.substr(before) : now, want);
    }
    std::string enter() const { return GetParam().terminal ? "\r" : "\n"; }

    std::unique_ptr<Window> window;
};

TEST_P(NativeWindow, CodesArriveExactly) { expect_exact(CODES); }

TEST_P(NativeWindow, LongTextWithMoreDistinctCharactersThanKeysArrivesExactly) {
    expect_exact({mixed_text(300, 7), mixed_text(120, 8)});
}

TEST_P(NativeWindow, BurstOfCodesArrivesExactlyAndInOrder) {
    std::vector<std::string> burst;
    for (int i = 0; i < 30; ++i) burst.push_back(mixed_text(1 + i % 25, 100u + i));
    expect_exact(burst);
}

// A reloaded configuration replaces the keyboard's keymap with the
// configured one: the next code, though its characters were all on the
// keymap before, brings it again.
TEST_P(NativeWindow, CodesAfterAConfigurationReloadArriveExactly) {
    const auto kb = keyboard_output();
    ASSERT_TRUE(kb);
    expect_exact({"Жук-1"}, kb.get());
    ASSERT_TRUE(Session::sway->msg("reload"));
    ASSERT_TRUE(window->ready(*Session::sway));
    expect_exact({"Жук-1", "1-куЖ", "Жук-2", "abc"}, kb.get());
}

// Another keyboard of the seat types between two codes (as a user at the
// keyboard might, or another program): the seat's keymap is then that
// keyboard's, and the codes on either side still arrive exactly.
TEST_P(NativeWindow, CodesAroundAnotherKeyboardsTypingArriveExactly) {
    const auto kb = keyboard_output();
    const auto other = keyboard_output();
    ASSERT_TRUE(kb && other);
    expect_exact({"Жук-1"}, kb.get());
    expect_exact({"Ёж", "ab"}, other.get());
    expect_exact({"Жук-1", "1-куЖ"}, kb.get());
}

INSTANTIATE_TEST_SUITE_P(Targets, NativeWindow,
                         ::testing::Values(Target{"foot", true}, Target{"gtk", false},
                                           Target{"qt", false}, Target{"chromium", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The user's keyboard with these layouts on the seat (user_keyboard.cpp),
// once the seat has it; -1 if it did not start.
pid_t start_user_keyboard(const Sway& s, const char* layouts) {
    const std::string ready = s.dir() + "/user-keyboard-" + layouts + ".ready";
    const std::string program = s.dir() + "/user_keyboard";
    if (FILE* f = std::fopen(program.c_str(), "w")) {
        std::fwrite(user_keyboard_copy.data(), 1, user_keyboard_copy.size(), f);
        std::fclose(f);
    }
    if (chmod(program.c_str(), 0755) != 0) return -1;
    const pid_t pid = s.run({program, layouts, ready});
    if (pid > 0 && wait_for_file(ready, 30s)) return pid;
    end(pid);
    return -1;
}

// The user's own keyboard ("us,ru") on the seat: the virtual keyboard holds
// its keymap, presses its keys (in their layout and level) as a USB scanner
// would, and brings a keymap only for characters the layout lacks, kept for
// the codes after. A program that passes key numbers on (an RDP client) then
// gets the user's keys.
class OnTheUsersLayout : public ::testing::TestWithParam<Target> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Session::sway && Session::sway->ok()) << "sway did not start";
        const Sway& s = *Session::sway;
        user = start_user_keyboard(s, "us,ru");
        ASSERT_GT(user, 0) << "the user's keyboard did not start";
        window = std::make_unique<Window>(s, GetParam().name,
                                          std::string("users-layout-") + GetParam().name);
        ASSERT_TRUE(window->ready(s)) << "the target never got ready";
    }
    void TearDown() override {
        window.reset();
        end(user);
    }
    pid_t user = -1;
    std::unique_ptr<Window> window;
};

TEST_P(OnTheUsersLayout, CodesGoOnItsOwnKeysAndOnlyTheRestBringAKeymap) {
    const auto kb = keyboard_output();
    ASSERT_TRUE(kb);
    const std::string enter = GetParam().terminal ? "\r" : "\n";
    const struct {
        std::string code;
        const char* way;
    } cases[] = {
        {"4006381333931", "virtual keyboard, 1 keymap, "},  // the user's, once
        {"ABC-xyz-123", "virtual keyboard, 0 keymaps, "},
        {"Жук-7", "virtual keyboard, 0 keymaps, "},  // the layout's second group
        {"€😀-1", "virtual keyboard, 1 keymap, "},    // keys of their own
        {"1-😀€", "virtual keyboard, 0 keymaps, "},   // kept
    };
    std::string want;
    for (const auto& c : cases) {
        type_lines(*kb, {c.code});
        // Then the waits for the programs, and the longest.
        EXPECT_EQ(kb->way().rfind(c.way, 0), 0u) << c.code << ": " << kb->way();
        want += c.code + enter;
        EXPECT_EQ(settled(window->file, want.size(), 60s), want) << "after " << c.code;
    }
    // More characters the layout lacks than its free keycodes hold (600 on
    // "us,ru"): 650 distinct CJK characters. Chromium beside load renders
    // such a text at a few dozen bytes a second.
    std::string text;
    for (char32_t c = 0x5000; c < 0x5000 + 650; ++c) text += utf8_of(c);
    type_lines(*kb, {text});
    want += text + enter;
    EXPECT_EQ(settled(window->file, want.size(), 300s), want);
}

// An RDP client, native on Wayland (wlfreerdp) or under XWayland (xfreerdp),
// passes each key's number on as a scancode: the other computer (an Xvfb
// served by freerdp-shadow-cli, its xterm the target) gets exactly the codes
// whose characters the user's layout has, repeated digits included, and a
// code with one it lacks is refused whole, named; also after codes that
// left keymaps of our own on the seat.
class OnTheUsersLayoutThroughRdp : public ::testing::TestWithParam<const char*> {};

TEST_P(OnTheUsersLayoutThroughRdp, EveryCodeArrivesExactlyOrIsRefusedWhole) {
    ASSERT_TRUE(Session::sway && Session::sway->ok()) << "sway did not start";
    const Sway& s = *Session::sway;
    const pid_t user = start_user_keyboard(s, "us");
    ASSERT_GT(user, 0) << "the user's keyboard did not start";

    // The other computer: an Xvfb of its own, its xterm focused, and the RDP
    // server that shows it.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t xvfb = xtest_support::spawn({"Xvfb", "-displayfd", std::to_string(fds[1]),
                                             "-screen", "0", "800x600x24", "-nolisten", "tcp"});
    close(fds[1]);
    std::string remote = ":";
    char ch;
    while (read(fds[0], &ch, 1) == 1 && ch != '\n') remote += ch;
    close(fds[0]);
    ASSERT_GT(remote.size(), 1u) << "the remote X server did not start";
    const std::string file = s.dir() + "/remote-typed";
    const pid_t xterm =
        s.run({"xterm", "-title", "remote-target", "-e", "sh", "-c",
               "stty raw -echo && : > '" + file + ".ready' && exec cat > '" + file + "'"},
              {"DISPLAY=" + remote});
    ASSERT_TRUE(wait_for_file(file + ".ready", 60s));
    Display* rd = XOpenDisplay(remote.c_str());
    ASSERT_NE(rd, nullptr);
    // The xterm is the only window there: the focus follows the pointer to it.
    XSetInputFocus(rd, PointerRoot, RevertToPointerRoot, CurrentTime);
    XWarpPointer(rd, None, DefaultRootWindow(rd), 0, 0, 0, 0, 100, 100);
    XSync(rd, False);
    const int port = free_port();
    ASSERT_GT(port, 0);
    const pid_t server = s.run(
        {"freerdp-shadow-cli", "/port:" + std::to_string(port), "/bind-address:127.0.0.1", "-auth"},
        {"DISPLAY=" + remote});
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!accepts(port) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(accepts(port)) << "the RDP server did not start";
    pid_t client = -1;
    bool focused = false;
    while (!focused && std::chrono::steady_clock::now() < until) {
        // A client that gave up on a loaded machine is started again.
        if (client <= 0 || waitpid(client, nullptr, WNOHANG) == client)
            client = s.run({GetParam(), "/v:127.0.0.1:" + std::to_string(port), "/cert:ignore"});
        focused = s.msg("[title=\"^FreeRDP\"] focus");
        if (!focused) std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(focused) << GetParam() << " did not show";
    std::this_thread::sleep_for(1s);

    const auto kb = keyboard_output();
    ASSERT_TRUE(kb);
    {
        // Codes into a native window first leave keymaps of our own on the
        // seat (XWayland's too): characters the layout lacks, then more of
        // them than its empty keys hold.
        Window native(s, "foot", "before-rdp");
        ASSERT_TRUE(native.ready(s));
        const std::vector<std::string> codes = {"€-1", mixed_text(300, 7)};
        type_lines(*kb, codes);
        const std::string want = joined(codes, "\r");
        ASSERT_EQ(settled(native.file, want.size(), 60s), want);
    }
    ASSERT_TRUE(s.msg("[title=\"^FreeRDP\"] focus"));
    std::string want;
    for (const std::string code : {"4006381333931", "ABC-xyz-123", "1111222233334444"}) {
        type_lines(*kb, {code});
        want += code + "\r";
        EXPECT_EQ(settled(file, want.size(), 60s), want) << "after " << code;
    }
    const auto refused = kb->check("Жук-7");
    ASSERT_FALSE(refused.ok()) << "Cyrillic would arrive as other letters";
    EXPECT_EQ(refused.error().refusal.why, Refusal::Why::not_passed_on);
    EXPECT_EQ(refused.error().refusal.character, U'Ж');
    end(client);
    end(server);
    XCloseDisplay(rd);
    end(xterm);
    end(xvfb);
    end(user);
}

INSTANTIATE_TEST_SUITE_P(Clients, OnTheUsersLayoutThroughRdp,
                         ::testing::Values("wlfreerdp", "xfreerdp"),
                         [](const auto& info) { return std::string(info.param); });

INSTANTIATE_TEST_SUITE_P(Targets, OnTheUsersLayout,
                         ::testing::Values(Target{"foot", true}, Target{"gtk", false},
                                           Target{"qt", false}, Target{"chromium", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Native Firefox focused, with the desktop portal service on the session's
// bus and connected to XWayland as in a desktop session: every keymap the
// receiver uploads is handed on to XWayland too, and one that XWayland
// cannot take ends it and every X11 program, the receiver included. Codes on
// keymaps of our own (no user's keyboard yet, then text with more characters
// than the layout has room for) and on the user's keymap with extras arrive
// exactly, and XWayland is alive after.
TEST(NativeFirefox, XWaylandTakesEveryKeymapAndEveryCodeArrives) {
    ASSERT_TRUE(Session::sway && Session::sway->ok()) << "sway did not start";
    const Sway& s = *Session::sway;
    const std::string bus_path = s.dir() + "/bus";
    const pid_t bus =
        s.run({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus_path});
    ASSERT_TRUE(wait_for_file(bus_path, 30s)) << "the session bus did not start";
    const std::string bus_env = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus_path;
    const std::vector<std::string> portal_env = {bus_env, "GDK_BACKEND=x11",
                                                 "XDG_CURRENT_DESKTOP=sway"};
    const pid_t portal_gtk = s.run({"/usr/libexec/xdg-desktop-portal-gtk"}, portal_env);
    const pid_t portal = s.run({"/usr/libexec/xdg-desktop-portal"}, portal_env);
    Window firefox(s, "firefox", "wl-target-firefox", {bus_env, "XDG_CURRENT_DESKTOP=sway"});
    ASSERT_TRUE(firefox.ready(s)) << "Firefox never got ready";

    const auto kb = keyboard_output();
    ASSERT_TRUE(kb);
    std::string want;
    const auto expect = [&](const std::string& code) {
        ASSERT_TRUE(firefox.ready(s));
        type_lines(*kb, {code});
        want += code + "\n";
        EXPECT_EQ(settled(firefox.file, want.size(), 60s), want) << "after " << code;
    };
    for (const std::string code : {"4006381333931", "Жук-7", "€😀-1"}) expect(code);
    const pid_t user = start_user_keyboard(s, "us,ru");
    ASSERT_GT(user, 0) << "the user's keyboard did not start";
    for (const std::string& code :
         {std::string("4006381333931"), std::string("ABC-xyz-123"), std::string("Жук-7"),
          std::string("€😀-1"), mixed_text(150, 9), std::string("1-😀€")})
        expect(code);

    Display* x = XOpenDisplay(s.x_display().c_str());
    EXPECT_NE(x, nullptr) << "XWayland is gone:\n" << s.log();
    if (x) XCloseDisplay(x);
    // The receiver's own X11 side still types into an X11 window.
    Window xterm(s, "xterm", "after-firefox-xterm");
    ASSERT_TRUE(xterm.ready(s));
    type_lines(*kb, {"4006381333931"});
    EXPECT_EQ(settled(xterm.file, 14, 60s), "4006381333931\r");
    end(user);
    end(portal);
    end(portal_gtk);
    end(bus);
}

// The user moves between an X11 window and a native one between scans: each
// code goes the way that reaches the window that has the focus.
TEST(Routing, EachCodeReachesTheWindowThatHasTheFocus) {
    ASSERT_TRUE(Session::sway && Session::sway->ok()) << "sway did not start";
    const Sway& s = *Session::sway;
    Window x11(s, "xterm", "route-xterm");
    Window native(s, "foot", "route-foot");
    ASSERT_TRUE(x11.ready(s)) << "xterm never got ready";
    ASSERT_TRUE(native.ready(s)) << "foot never got ready";
    const struct {
        const Window* to;
        std::string code;
    } steps[] = {
        {&native, "4006381333931"}, {&x11, "Жук-x11"}, {&native, "Жук-wayland"},
        {&x11, "\xE4\xB8\xAD 2"},   {&x11, "3"},       {&native, "\xF0\x9F\x98\x80 4"},
    };
    // One keyboard output, as one phone connection.
    const auto kb = keyboard_output();
    ASSERT_TRUE(kb);
    std::string want_x11, want_native;
    for (const auto& step : steps) {
        ASSERT_TRUE(step.to->ready(s));
        (step.to == &x11 ? want_x11 : want_native) += step.code + "\r";
        type_lines(*kb, {step.code});
        // Typed in full before the focus moves on, as a person scans.
        settled(step.to->file, (step.to == &x11 ? want_x11 : want_native).size(), 60s);
    }
    EXPECT_EQ(x11.typed(), want_x11);
    EXPECT_EQ(native.typed(), want_native);
}

// swaylock takes the keyboard (sway 1.7: the input inhibitor): a code scanned
// while it runs is not typed at all, whichever window had the focus before,
// and the next code after it ends goes where it should.
TEST(Locker, NoCodeWhileSwaylockRuns) {
    ASSERT_TRUE(Session::sway && Session::sway->ok()) << "sway did not start";
    const Sway& s = *Session::sway;
    Window x11(s, "xterm", "lock-xterm");
    Window native(s, "foot", "lock-foot");
    ASSERT_TRUE(x11.ready(s)) << "xterm never got ready";
    const auto kb = keyboard_output();
    ASSERT_TRUE(kb);
    for (const Window* before : {&native, &x11}) {
        ASSERT_TRUE(before->ready(s));
        ASSERT_TRUE(kb->check("4006381333931").ok()) << before->title << " before the lock";
        const pid_t locker = s.run({"swaylock", "--color", "000000"});
        ASSERT_GT(locker, 0);
        // Locked once the focus has gone to it: until then a code still
        // goes to the window.
        const auto until = std::chrono::steady_clock::now() + 60s;
        std::optional<Refusal::Why> refused;
        while (!refused && std::chrono::steady_clock::now() < until) {
            const auto r = kb->check("4006381333931");
            if (!r.ok())
                refused = r.error().refusal.why;
            else
                std::this_thread::sleep_for(50ms);
        }
        EXPECT_EQ(refused, Refusal::Why::no_active_window)
            << "a code would have gone past the locker (focus was on " << before->title << ")";
        end(locker);
        ASSERT_TRUE(before->ready(s));
        type_lines(*kb, {"after-" + before->title});
    }
    EXPECT_EQ(settled(native.file, 11, 60s), "after-lock-foot\r");
    EXPECT_EQ(settled(x11.file, 11, 60s), "after-lock-xterm\r");
}

// swaylock comes while a long text goes in many keymaps (far more distinct
// characters than one holds, the user's layout with extras included, and
// long enough to take seconds at any pace): the text stops at the next
// keymap, no Enter follows, and the refusal tells how far it got. What the
// window got is the text's start.
TEST(Locker, SwaylockThatComesMidCodeGetsNoMoreOfIt) {
    ASSERT_TRUE(Session::sway && Session::sway->ok()) << "sway did not start";
    const Sway& s = *Session::sway;
    Window target(s, "foot", "mid-lock-foot");
    ASSERT_TRUE(target.ready(s));
    const auto kb = keyboard_output();
    ASSERT_TRUE(kb);
    const std::string text = mixed_text(12000, 11);
    ASSERT_TRUE(kb->check(text).ok());
    // The locker starts once the window has the text's first characters.
    pid_t locker = -1;
    std::thread lock_soon([&] {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (target.typed().empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        locker = s.run({"swaylock", "--color", "000000"});
    });
    const auto typed = kb->type_text(text);
    lock_soon.join();
    ASSERT_GT(locker, 0);
    ASSERT_FALSE(typed.ok()) << "the whole text went in with the locker up";
    EXPECT_EQ(typed.error(), KeyboardError::refused({Refusal::Why::no_active_window}));
    EXPECT_GT(kb->typed(), 0u);
    EXPECT_LT(kb->typed(), kb->total());
    EXPECT_FALSE(kb->check_key(NamedKey::enter).ok());
    end(locker);
    const std::string got = settled(target.file, 1, 30s);
    EXPECT_EQ(text.rfind(got, 0), 0u) << "not the text's start";
}

// A program that stops reading its events (stopped here; busy for seconds,
// or starved of the CPU, in life) while a long code goes to it: the keys wait
// for it instead of filling its socket, which makes the compositor drop it
// (the program ends, and what it had not read is lost). Once it reads again
// the code arrives whole, and the program is still there.
TEST(SlowProgram, AProgramThatStopsReadingIsWaitedForAndKept) {
    ASSERT_TRUE(Session::sway && Session::sway->ok()) << "sway did not start";
    const Sway& s = *Session::sway;
    Window target(s, "foot", "stalled-foot");
    ASSERT_TRUE(target.ready(s));
    const auto kb = keyboard_output();
    ASSERT_TRUE(kb);
    // Digits and small letters, on the user's own keys: no keymap, keys alone.
    std::string text;
    for (int i = 0; i < 12000; ++i) text += "0123456789abcdef"[i % 16];
    ASSERT_TRUE(kb->check(text).ok());
    ASSERT_EQ(kill(target.pid, SIGSTOP), 0);
    bool typed = false;
    std::thread typer([&] { typed = kb->type_text(text).ok(); });
    // Long enough for a paced keyboard that does not look to overfill it
    // (1,500 presses at once and 400 a second fill it in about 8 s).
    std::this_thread::sleep_for(10s);
    kill(target.pid, SIGCONT);
    typer.join();
    EXPECT_TRUE(typed);
    EXPECT_EQ(settled(target.file, text.size(), 120s), text);
    EXPECT_EQ(waitpid(target.pid, nullptr, WNOHANG), 0) << "foot ended: the compositor dropped it";
}

// The heap in use, the resident memory and the open descriptors of this
// process (the receiver's keyboard lives in it). Under AddressSanitizer freed
// blocks stay resident in its quarantine: the heap in use is what tells.
struct Footprint {
    long heap_kib = 0, rss_kib = 0;
    int fds = 0;
};
Footprint footprint() {
    Footprint f;
#if defined(__SANITIZE_ADDRESS__)
    f.heap_kib = static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    const struct mallinfo2 m = mallinfo2();
    f.heap_kib = static_cast<long>((m.uordblks + m.hblkhd) / 1024);
#endif
    std::istringstream status(read_file("/proc/self/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) f.rss_kib = std::stol(line.substr(6));
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++f.fds;
        closedir(d);
    }
    return f;
}

// Hours of idle, compressed: while no code comes, a window changes its title
// 100,000 times and the seat's keymap changes; the compositor tells the
// receiver's keyboard of each. The first code after it types exactly, on the
// keyboard it had, and what was told cost no memory or descriptors.
TEST(Idle, ACodeAfterALongIdleTypesExactly) {
    ASSERT_TRUE(Session::sway && Session::sway->ok()) << "sway did not start";
    const Sway& s = *Session::sway;
    Window target(s, "foot", "idle-target");
    ASSERT_TRUE(target.ready(s));
    const auto kb = keyboard_output();
    ASSERT_TRUE(kb);
    type_lines(*kb, {"before-idle"});
    ASSERT_EQ(settled(target.file, 12, 60s), "before-idle\r");
    const Footprint before = footprint();

    const std::string done = s.dir() + "/titles-done";
    // GTK hands each new title to the compositor at once (a terminal would
    // draw only the last of a frame's); a round trip after every few keeps
    // it at the pace sway draws title bars.
    const std::string script =
        "import sys, gi\n"
        "gi.require_version('Gtk', '3.0')\n"
        "gi.require_version('Gdk', '3.0')\n"
        "from gi.repository import Gdk, Gtk, GLib\n"
        "w = Gtk.Window(title='idle-titles')\n"
        "w.show_all()\n"
        "n = [0]\n"
        "def step():\n"
        "    for _ in range(20):\n"
        "        w.set_title('title %d' % n[0])\n"
        "        n[0] += 1\n"
        "    Gdk.Display.get_default().sync()\n"
        "    if n[0] < 100000:\n"
        "        return True\n"
        "    open(sys.argv[1], 'w').close()\n"
        "    return False\n"
        "GLib.idle_add(step)\n"
        "Gtk.main()\n";
    const pid_t titles =
        s.run({"/usr/bin/python3", "-c", script, done},
              {"GDK_BACKEND=wayland", "XDG_SESSION_TYPE=wayland"}, s.dir() + "/titles.log");
    ASSERT_GT(titles, 0);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(s.msg("reload"));  // each gives the seat's keyboards their keymap anew
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(wait_for_file(done, 600s))
        << "the titles did not all change: " << read_file(s.dir() + "/titles.log");

    ASSERT_TRUE(target.ready(s));
    type_lines(*kb, {"after-idle-4006381333931"});
    EXPECT_EQ(settled(target.file, 37, 60s), "before-idle\rafter-idle-4006381333931\r");
    end(titles);
    const Footprint after = footprint();
    std::printf(
        "idle: heap %ld KiB before, %ld KiB after; resident %ld KiB before, %ld KiB after; "
        "%d descriptors before, %d after\n",
        before.heap_kib, after.heap_kib, before.rss_kib, after.rss_kib, before.fds, after.fds);
    EXPECT_LE(after.fds, before.fds) << "descriptors kept from the keymaps told while idle";
    EXPECT_LT(after.heap_kib - before.heap_kib, 4096)
        << "memory grew with what was told while idle";
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The target script is read by the test user, who may not see the source tree.
    const std::string script = read_file(TEXT_TARGET);
    user_keyboard_copy = read_file(USER_KEYBOARD);
    if (!become_test_user()) {
        std::fprintf(stderr, "cannot become the user %s\n", TEST_USER);
        return 1;
    }
    text_target_copy = script;
    ::testing::AddGlobalTestEnvironment(new Session);
    return RUN_ALL_TESTS();
}
