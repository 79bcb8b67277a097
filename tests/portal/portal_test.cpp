// The RemoteDesktop portal client against the real xdg-desktop-portal frontend
// on a session bus of the test's own, with a small backend that grants or
// denies and records the keyboard calls it is given.
#include "keyboard/portal/portal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../gui/headless_weston.h"
#include "../xkb_support.h"
#include "keyboard/desktop/screen_lock.h"
#include "keyboard/keyboard_output.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::string read_file(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Starts a program with its standard output on a pipe (when `out` is given).
pid_t spawn(const std::vector<std::string>& args, int* out = nullptr) {
    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (out && pipe(fds) == 0) {
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
    } else {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (out) {
        close(fds[1]);
        *out = fds[0];
    }
    return pid;
}

void end(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 250; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The first line a program writes, or "" if it ends first.
std::string first_line(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    close(fd);
    return line;
}

bool name_has_owner(const std::string& name) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return false;
    sd_bus_message* reply = nullptr;
    int owned = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s",
                           name.c_str()) >= 0)
        (void)sd_bus_message_read(reply, "b", &owned);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return owned;
}

std::unique_ptr<CompositorKeymap> fixed_keymap(const char* layout) {
    return CompositorKeymap::fixed(keymap_of(layout));
}

// A session bus, the backend in `mode` and the real frontend on it.
class Portal : public ::testing::Test {
  protected:
    // `gnome`: the backend stands in for GNOME Shell too, with the input
    // sources of `sources` (JSON, as fake_backend.py reads it).
    void start(const char* mode, const char* sources = nullptr) {
        char tmpl[] = "/tmp/portal-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        record = dir + "/calls";
        int out = -1;
        // The machine's session bus setup, but with no accessibility bus to
        // start: one started by activation outlives the test's bus and keeps
        // the test's output open. A test that wants one brings its own.
        std::filesystem::create_directory(dir + "/services");
        std::ofstream(dir + "/services/org.a11y.Bus.service")
            << "[D-BUS Service]\nName=org.a11y.Bus\nExec=/bin/false\n";
        std::ofstream(dir + "/session.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <servicedir>"
            << dir << "/services</servicedir>\n"
            << "  <include>/usr/share/dbus-1/session.conf</include>\n</busconfig>\n";
        bus = spawn({"dbus-daemon", "--config-file=" + dir + "/session.conf", "--nofork",
                     "--print-address=1"},
                    &out);
        const std::string address = first_line(out);
        ASSERT_FALSE(address.empty()) << "no session bus";
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        // No IBus of the machine's own: one of the test's, or none.
        if (ibus_bus < 0) setenv("IBUS_ADDRESS", ("unix:path=" + dir + "/no-ibus").c_str(), 1);
        std::vector<std::string> backend_args = {"/usr/bin/python3", FAKE_BACKEND, mode, record};
        if (sources) {
            set_sources(sources);
            backend_args.push_back("gnome");
        }
        if (a11y) {
            // org.a11y.Bus on the session bus, the registry on a bus of its own.
            a11y_bus = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, &out);
            const std::string a11y_address = first_line(out);
            ASSERT_FALSE(a11y_address.empty()) << "no accessibility bus";
            setenv("FAKE_A11Y_ADDRESS", a11y_address.c_str(), 1);
            a11y_services = spawn(
                {"/usr/bin/python3", FAKE_A11Y, address, a11y_address, dir + "/registered"}, &out);
            ASSERT_EQ(first_line(out), "ready") << "no accessibility services";
        }
        backend = spawn(backend_args, &out);
        ASSERT_EQ(first_line(out), "ready") << "the backend did not start";
        // The frontend picks backends by the desktop's name and the portal files.
        std::ofstream(dir + "/fake.portal")
            << "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.fake\n"
               "Interfaces=org.freedesktop.impl.portal.RemoteDesktop;"
               "org.freedesktop.impl.portal.Settings;\nUseIn=fake\n";
        setenv("XDG_DESKTOP_PORTAL_DIR", dir.c_str(), 1);
        setenv("XDG_CURRENT_DESKTOP", "fake", 1);
        frontend = spawn({"/usr/libexec/xdg-desktop-portal", "--replace"});
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!name_has_owner("org.freedesktop.portal.Desktop") &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(name_has_owner("org.freedesktop.portal.Desktop")) << "no portal frontend";
    }
    // A bus of the test's own in place of IBus's, where the backend's Shell
    // hands each key it is given to an input context that answers `delay_ms`
    // later ("never": not at all). Before start().
    void start_ibus(const char* delay_ms) {
        int out = -1;
        ibus_bus = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, &out);
        const std::string address = first_line(out);
        ASSERT_FALSE(address.empty()) << "no bus for IBus";
        setenv("IBUS_ADDRESS", address.c_str(), 1);
        setenv("FAKE_IBUS_ADDRESS", address.c_str(), 1);
        setenv("FAKE_IBUS_DELAY_MS", delay_ms, 1);
    }
    void TearDown() override {
        keyboard.reset();
        end(frontend);
        end(backend);
        end(bus);
        end(ibus_bus);
        end(a11y_services);
        end(a11y_bus);
        unsetenv("FAKE_A11Y_ADDRESS");
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("IBUS_ADDRESS");
        unsetenv("FAKE_IBUS_ADDRESS");
        unsetenv("FAKE_IBUS_DELAY_MS");
        if (!dir.empty()) {
            std::remove(record.c_str());
            std::remove((record + ".sources").c_str());
            std::remove((dir + "/fake.portal").c_str());
            std::remove((dir + "/registered").c_str());
            rmdir(dir.c_str());
        }
    }

    void set_sources(const char* json) const { std::ofstream(record + ".sources") << json; }

    // The backend's record, without the lines of setting the session up.
    std::string calls() const {
        std::stringstream all(read_file(record));
        std::string out;
        for (std::string line; std::getline(all, line);)
            if (line.starts_with("key")) out += line + "\n";
        return out;
    }
    // The record once it holds `lines` keyboard calls: the frontend answers a
    // call before the backend has it, so the record may lag behind.
    std::string calls(std::size_t lines) const {
        const auto until = std::chrono::steady_clock::now() + 30s;
        std::string now = calls();
        while (static_cast<std::size_t>(std::count(now.begin(), now.end(), '\n')) < lines &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(20ms);
            now = calls();
        }
        return now;
    }

    std::string dir, record;
    pid_t bus = -1, backend = -1, frontend = -1, ibus_bus = -1;
    // The focused window reports what it took on an accessibility bus
    // (fake_backend.py); before start().
    bool a11y = false;
    pid_t a11y_bus = -1, a11y_services = -1;
    std::unique_ptr<PortalKeyboard> keyboard;
};

TEST_F(Portal, GrantedSessionTypesKeysymsOfTheLayoutInOrderAndNamedKeysAsKeycodes) {
    start("grant");
    auto started = PortalKeyboard::start({}, fixed_keymap("us"));
    ASSERT_TRUE(started.ok()) << started.error().message;
    keyboard = std::move(started).value();
    const auto batch = keystrokes(U"Ab-\t1\n");
    EXPECT_EQ(keyboard->cannot_type(batch), std::nullopt);
    EXPECT_EQ(keyboard->type(batch, {}).typed, batch.size());
    EXPECT_EQ(calls(12),
              "keysym 0x41 1\nkeysym 0x41 0\nkeysym 0x62 1\nkeysym 0x62 0\n"
              "keysym 0x2d 1\nkeysym 0x2d 0\nkeycode 15 1\nkeycode 15 0\n"
              "keysym 0x31 1\nkeysym 0x31 0\nkeycode 28 1\nkeycode 28 0\n");
    EXPECT_NE(read_file(record).find("devices 1\n"), std::string::npos) << "a keyboard only";
}

// Desktops that take keysyms type only what the active layout has, and do
// not say which is active: a code with anything not on every layout is not
// typed at all, and the caller learns which character.
TEST_F(Portal, ACodeWithACharacterTheLayoutLacksIsNotTypedInPart) {
    start("grant");
    const struct {
        const char* layout;
        std::u32string text;
        std::optional<char32_t> cannot;
    } cases[] = {
        {"us", U"abc-Жук", U'Ж'},
        {"us", U"4006381333931", std::nullopt},
        {"ru", U"Жук", std::nullopt},
        {"ru", U"Жук\U0001F600", U'\U0001F600'},
        {"de", U"Grüße", std::nullopt},
        {"de", U"naïve", U'ï'},
        {"us,ru", U"4006381333931", std::nullopt},
        {"us,ru", U"12-ab", U'a'},
    };
    std::size_t lines = 0;
    for (const auto& c : cases) {
        auto started = PortalKeyboard::start({}, fixed_keymap(c.layout));
        ASSERT_TRUE(started.ok()) << started.error().message;
        keyboard = std::move(started).value();
        const auto batch = keystrokes(c.text);
        const auto refused = keyboard->cannot_type(batch);
        EXPECT_EQ(refused ? std::optional(refused->character) : std::nullopt, c.cannot) << c.layout;
        // Nothing tells which layout is active here, so none is named to switch to.
        if (refused) {
            EXPECT_EQ(refused->layout, "") << c.layout;
        }
        EXPECT_EQ(keyboard->type(batch, {}).typed, c.cannot ? 0u : batch.size()) << c.layout;
        // A digit after it: once it is recorded, whatever the code sent is too.
        ASSERT_EQ(keyboard->type(keystrokes(U"1"), {}).typed, 1u);
        const std::size_t sent = 2 * (c.cannot ? 1 : batch.size() + 1);
        const std::string now = calls(lines + sent);
        EXPECT_EQ(static_cast<std::size_t>(std::count(now.begin(), now.end(), '\n')), lines + sent)
            << c.layout;
        EXPECT_TRUE(now.ends_with("keysym 0x31 1\nkeysym 0x31 0\n")) << c.layout;
        lines += sent;
    }
}

// GNOME Shell keeps the user's layouts in its settings, the one in use first
// among the recent ones, and puts it in the keymap; Mutter looks keysyms up in
// it only. The backend stands in for the Shell's settings, Mutter and IBus.
TEST_F(Portal, OnGnomeTheActiveInputSourceTypesAndTheOthersAreNamed) {
    start("grant", R"({"sources": [["xkb", "us"], ["xkb", "ru"]],
                       "mru-sources": [["xkb", "ru"], ["xkb", "us"]]})");
    // The Shell's keymap: the user's layouts, then the one of the locale.
    auto started = PortalKeyboard::start({}, fixed_keymap("us,ru,us"));
    ASSERT_TRUE(started.ok()) << started.error().message;
    keyboard = std::move(started).value();
    EXPECT_EQ(keyboard->cannot_type(keystrokes(U"Жук-1")), std::nullopt);
    EXPECT_EQ(keyboard->cannot_type(keystrokes(U"1-ABC")),
              (Refusal{Refusal::Why::untypable, U'A', "English (US)"}));
    EXPECT_EQ(keyboard->cannot_type(keystrokes(U"\U0001F600")),
              (Refusal{Refusal::Why::untypable, U'\U0001F600'}))
        << "no layout of the user's has it";
    // The input method hands keys on later, with the modifiers of that moment:
    // Shift is held for the run and changed only after a pause.
    keyboard->begin_code();
    EXPECT_EQ(keyboard->type(keystrokes(U"ЖУк\n"), {}).typed, 4u);
    // First a key that carries nothing, at Start: the input method's first
    // keys are its slowest.
    EXPECT_EQ(calls(12),
              "keycode 240 1\nkeycode 240 0\n"
              "keycode 42 1\nkeysym 0x6f6 1\nkeysym 0x6f6 0\nkeysym 0x6f5 1\nkeysym 0x6f5 0\n"
              "keycode 42 0\nkeysym 0x6cb 1\nkeysym 0x6cb 0\nkeycode 28 1\nkeycode 28 0\n");
    EXPECT_NE(keyboard->way().find("pauses for the input method"), std::string::npos)
        << keyboard->way();
    EXPECT_NE(keyboard->way().find("IBus's answers unseen: IBus's bus:"), std::string::npos)
        << "the log says why it paused: " << keyboard->way();

    // The user switches to English: the Shell writes it first among the recent.
    set_sources(R"({"sources": [["xkb", "us"], ["xkb", "ru"]],
                    "mru-sources": [["xkb", "us"], ["xkb", "ru"]]})");
    kill(backend, SIGUSR2);
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (keyboard->cannot_type(keystrokes(U"Ab")) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(keyboard->cannot_type(keystrokes(U"Ab")), std::nullopt);
    EXPECT_EQ(keyboard->cannot_type(keystrokes(U"Ж")),
              (Refusal{Refusal::Why::untypable, U'Ж', "Russian"}));
    const std::string before = calls();
    EXPECT_EQ(keyboard->type(keystrokes(U"Ab"), {}).typed, 2u);
    EXPECT_EQ(calls(18).substr(before.size()),
              "keycode 42 1\nkeysym 0x41 1\nkeysym 0x41 0\nkeycode 42 0\nkeysym 0x62 1\n"
              "keysym 0x62 0\n");
}

// The backend's record of key presses and IBus's answers to the Shell. The
// key that carries nothing, sent at Start, is left out.
struct AnswerRecord {
    int presses = 0, answered = 0;
    // The presses not yet answered when each change of Shift went, and when
    // each further key was pressed.
    std::vector<int> unanswered_at_change, unanswered_at_press;
};
AnswerRecord answer_record(const std::string& text) {
    AnswerRecord out;
    std::stringstream all(text);
    for (std::string line; std::getline(all, line);) {
        if (line.find("keycode 240 ") != std::string::npos) continue;
        const bool answer = line.starts_with("answered ");
        const std::string key = answer ? line.substr(9) : line;
        if (!key.starts_with("key")) continue;
        const bool press = key.ends_with(" 1");
        if (key.starts_with("keycode 42 ")) {
            if (!answer) out.unanswered_at_change.push_back(out.presses - out.answered);
            continue;
        }
        if (!press) continue;
        if (answer) {
            ++out.answered;
        } else {
            if (out.presses > 0) out.unanswered_at_press.push_back(out.presses - out.answered);
            ++out.presses;
        }
    }
    return out;
}

// IBus answers the Shell's keys late (300 ms, longer than any pause the
// receiver could guess): the Shell hands each key on to the window only then,
// with the modifiers of that moment. So Shift changes only once every key
// pressed before it is answered; and through an input method engine, which
// may keep a key back, each key waits for the answer to the one before.
TEST_F(Portal, OnGnomeShiftChangesOnlyOnceIbusHasAnsweredTheKeysBefore) {
    const struct {
        const char* source;
        const char32_t* code;
        bool each_key;
    } cases[] = {
        {R"(["xkb", "us"])", U"AbC-1dE\n", false},
        {R"(["ibus", "m17n:t:latn-post"])", U"aB1c\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string sources =
            std::string(R"({"sources": [)") + c.source + R"(], "mru-sources": [)" + c.source + "]}";
        start_ibus("300");
        start("grant", sources.c_str());
        auto started = PortalKeyboard::start({}, fixed_keymap("us"));
        ASSERT_TRUE(started.ok()) << started.error().message;
        keyboard = std::move(started).value();
        keyboard->begin_code();
        const auto batch = keystrokes(c.code);
        EXPECT_EQ(keyboard->type(batch, {}).typed, batch.size()) << c.source;
        // Every press recorded and answered in the end: the frontend answers a
        // call before the backend has it, and IBus answers the last ones
        // after type() is done.
        const auto until = std::chrono::steady_clock::now() + 30s;
        const auto presses = static_cast<int>(batch.size());
        AnswerRecord got = answer_record(read_file(record));
        while ((got.presses < presses || got.answered < got.presses) &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(20ms);
            got = answer_record(read_file(record));
        }
        EXPECT_EQ(got.presses, presses) << c.source << read_file(record);
        EXPECT_EQ(got.answered, got.presses) << c.source;
        EXPECT_FALSE(got.unanswered_at_change.empty()) << c.source << ": Shift never changed";
        for (int n : got.unanswered_at_change)
            EXPECT_EQ(n, 0) << c.source << ": Shift changed before IBus answered\n"
                            << read_file(record) << keyboard->way();
        if (c.each_key) {
            for (int n : got.unanswered_at_press)
                EXPECT_EQ(n, 0) << c.source << ": a key went before the one before was answered\n"
                                << read_file(record) << keyboard->way();
        }
        EXPECT_NE(keyboard->way().find("waits for IBus's answers"), std::string::npos)
            << keyboard->way();
        TearDown();
        dir.clear();
        ibus_bus = bus = backend = frontend = -1;
    }
}

// An IBus that never answers (its engine hangs) does not hang the code: the
// wait ends at its bound, and the log says the answer did not come. A Shell
// that asks IBus for none of the keys (a window without text input) costs
// the pause that stands in for the answers, no more, and the log says why.
TEST_F(Portal, OnGnomeAnIbusThatDoesNotAnswerDoesNotHoldTheCode) {
    const struct {
        const char* delay;
        std::vector<const char*> said;
    } cases[] = {
        {"never", {"1 wait for IBus's answers (longest ", ", 1 unanswered)"}},
        {"uncalled",
         {"1 pause for the input method (",
          "IBus's answers unseen: the Shell asked IBus for none of the keys"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay);
        start_ibus(c.delay);
        start("grant", R"({"sources": [["xkb", "us"]], "mru-sources": [["xkb", "us"]]})");
        auto started = PortalKeyboard::start({}, fixed_keymap("us"));
        ASSERT_TRUE(started.ok()) << started.error().message;
        keyboard = std::move(started).value();
        keyboard->begin_code();
        EXPECT_EQ(keyboard->type(keystrokes(U"Ab"), {}).typed, 2u);
        EXPECT_EQ(calls(8),
                  "keycode 240 1\nkeycode 240 0\nkeycode 42 1\nkeysym 0x41 1\nkeysym 0x41 0\n"
                  "keycode 42 0\nkeysym 0x62 1\nkeysym 0x62 0\n");
        for (const char* said : c.said)
            EXPECT_NE(keyboard->way().find(said), std::string::npos) << keyboard->way();
        TearDown();
        dir.clear();
        ibus_bus = bus = backend = frontend = -1;
    }
}

// Where IBus's answers do not tell (the Shell asks IBus for none of the keys,
// as for a window without text input), a window that reports the text it
// took does: Shift changes once it has reported every key before the change,
// not after the pause that stands in for IBus's answers.
TEST_F(Portal, OnGnomeAWindowThatReportsItsTextEndsTheWaitIbusDoesNotTell) {
    start_ibus("uncalled");
    a11y = true;
    start("grant", R"({"sources": [["xkb", "us"]], "mru-sources": [["xkb", "us"]]})");
    auto started = PortalKeyboard::start({}, fixed_keymap("us"));
    ASSERT_TRUE(started.ok()) << started.error().message;
    keyboard = std::move(started).value();
    // The first code learns that the Shell asks IBus for none of its keys.
    EXPECT_EQ(keyboard->type(keystrokes(U"Ab"), {}).typed, 2u);
    keyboard->begin_code();
    EXPECT_EQ(keyboard->type(keystrokes(U"Cd"), {}).typed, 2u);
    EXPECT_EQ(calls(14),
              "keycode 240 1\nkeycode 240 0\nkeycode 42 1\nkeysym 0x41 1\nkeysym 0x41 0\n"
              "keycode 42 0\nkeysym 0x62 1\nkeysym 0x62 0\nkeycode 42 1\nkeysym 0x43 1\n"
              "keysym 0x43 0\nkeycode 42 0\nkeysym 0x64 1\nkeysym 0x64 0\n");
    const std::string way = keyboard->way();
    EXPECT_NE(way.find("1 change after the window reported every key before it"), std::string::npos)
        << way;
    EXPECT_EQ(way.find("pause for the input method"), std::string::npos) << way;
}

// The screen locks during one of the input method's pauses: the rest of the
// code goes nowhere (the lock screen would get it), the level's key is let
// go, and the caller learns why.
TEST_F(Portal, ALockInAPauseStopsTheCodeThere) {
    start("grant", R"({"sources": [["xkb", "us"], ["xkb", "ru"]],
                       "mru-sources": [["xkb", "ru"], ["xkb", "us"]]})");
    auto started = PortalKeyboard::start({}, fixed_keymap("us,ru,us"));
    ASSERT_TRUE(started.ok()) << started.error().message;
    keyboard = std::move(started).value();
    keyboard->begin_code();
    int asked = 0;
    const auto sent = keyboard->type(keystrokes(U"ЖУкЖУк"), {}, [&]() -> std::optional<Refusal> {
        ++asked;
        return Refusal{Refusal::Why::screen_locked};
    });
    EXPECT_EQ(asked, 1) << "asked in the first pause, and the code stopped there";
    EXPECT_EQ(sent.refusal, Refusal{Refusal::Why::screen_locked});
    EXPECT_LT(sent.typed, 6u);
    // Once the record has the last call, every key pressed was let go.
    const auto until = std::chrono::steady_clock::now() + 30s;
    std::string now = calls();
    while (!now.ends_with(" 0\n") && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(20ms);
        now = calls();
    }
    std::map<std::string, int> down;
    std::stringstream lines(now);
    for (std::string kind, value, pressed; lines >> kind >> value >> pressed;)
        down[kind + " " + value] += pressed == "1" ? 1 : -1;
    EXPECT_FALSE(down.empty()) << "nothing was typed before the pause";
    for (const auto& [key, n] : down) EXPECT_EQ(n, 0) << key << " left down";
}

TEST_F(Portal, RussianLettersGoAsTheirOwnKeysyms) {
    start("grant");
    auto started = PortalKeyboard::start({}, fixed_keymap("ru"));
    ASSERT_TRUE(started.ok()) << started.error().message;
    keyboard = std::move(started).value();
    EXPECT_EQ(keyboard->type(keystrokes(U"Жж"), {}).typed, 2u);
    // Cyrillic_ZHE and Cyrillic_zhe: the keysyms the layout's keys carry.
    EXPECT_EQ(calls(4), "keysym 0x6f6 1\nkeysym 0x6f6 0\nkeysym 0x6d6 1\nkeysym 0x6d6 0\n");
}

// A desktop drops a program that falls behind on its keys (KWin dropped a
// GTK window in a burst of codes): keys go no faster than such a program
// takes them in, however fast the portal answers. A lower bound on the time,
// which a loaded machine only lengthens.
TEST_F(Portal, KeysGoAtAPaceAProgramKeepsUpWith) {
    start("grant");
    auto started = PortalKeyboard::start({}, fixed_keymap("us"));
    ASSERT_TRUE(started.ok()) << started.error().message;
    keyboard = std::move(started).value();
    const std::u32string text(320, U'7');
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(keyboard->type(keystrokes(text), {}).typed, text.size());
    const auto took = std::chrono::steady_clock::now() - began;
    // 320 presses at 150 a second after a budget of 20: 2 s.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    std::string each;
    for (std::size_t i = 0; i < text.size(); ++i) each += "keysym 0x37 1\nkeysym 0x37 0\n";
    EXPECT_EQ(calls(640), each);
}

TEST_F(Portal, DeniedConsentIsReportedAsDenied) {
    start("deny");
    auto started = PortalKeyboard::start({}, fixed_keymap("us"));
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().kind, PortalFailure::denied);
}

TEST_F(Portal, ASessionTheDesktopClosesTypesNothingMore) {
    start("grant");
    auto started = PortalKeyboard::start({}, fixed_keymap("us"));
    ASSERT_TRUE(started.ok()) << started.error().message;
    keyboard = std::move(started).value();
    ASSERT_EQ(keyboard->type(keystrokes(U"a"), {}).typed, 1u);
    ASSERT_EQ(calls(2), "keysym 0x61 1\nkeysym 0x61 0\n");
    kill(backend, SIGUSR1);
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (keyboard->open() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(keyboard->open());
    const std::string before = calls();
    const Sent sent = keyboard->type(keystrokes(U"b"), {});
    EXPECT_EQ(sent.typed, 0u);
    EXPECT_EQ(sent.cause, "the desktop closed the RemoteDesktop session");
    EXPECT_EQ(calls(), before);
}

// The consent dialog may stay open: a Stop ends the wait for it at once.
TEST_F(Portal, AStopEndsTheWaitForConsent) {
    start("hold");
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
    });
    auto started = PortalKeyboard::start(stop.get_token(), fixed_keymap("us"));
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().kind, PortalFailure::stopped);
}

// What Start hands out keeps the desktop's session open until Stop: a
// desktop without a virtual keyboard (Weston stands in for GNOME and KDE here)
// and a portal that grants it.
TEST_F(Portal, TheSessionAStartGotLastsUntilStop) {
    sway_support::Weston weston;
    ASSERT_FALSE(weston.socket().empty()) << "weston did not start:\n" << weston.log();
    unsetenv("DISPLAY");
    setenv("WAYLAND_DISPLAY", weston.socket().c_str(), 1);
    start("grant");
    bool asked = false;
    auto session = system_session_starter()({}, [&asked] { asked = true; });
    EXPECT_TRUE(asked) << "the user is told why nothing happens while the desktop asks";
    ASSERT_TRUE(session.ok()) << session.error().message;
    auto kb = KeyboardOutput::open(system_sink_opener());
    ASSERT_TRUE(kb.ok()) << kb.error().message;
    ASSERT_TRUE(kb.value().check("1").ok());
    EXPECT_TRUE(kb.value().type_text("1").ok());
    EXPECT_EQ(calls(2), "keysym 0x31 1\nkeysym 0x31 0\n");
    EXPECT_EQ(read_file(record).find("closed by the receiver"), std::string::npos);
    // Stop: the phone's connection ends with its keyboard, and the Start's
    // session is let go.
    kb = fail(KeyboardError{});
    session = KeyboardSession{};
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (read_file(record).find("closed by the receiver") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(read_file(record).find("closed by the receiver"), std::string::npos);
    unsetenv("WAYLAND_DISPLAY");
}

TEST(PortalMissing, NoPortalOnTheBusIsReportedAsMissing) {
    int out = -1;
    const pid_t bus = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, &out);
    const std::string address = first_line(out);
    ASSERT_FALSE(address.empty());
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    auto started = PortalKeyboard::start({}, fixed_keymap("us"));
    end(bus);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().kind, PortalFailure::missing);
}

// Whether the lock screen is up, as GNOME Shell and KDE Plasma tell it: a
// service of each kind on a session bus of the test's own.
TEST(ScreenLock, TheDesktopsWordOnItsLockScreen) {
    using State = ScreenLock::State;
    const struct {
        const char* desktop;  // the service on the bus, or nullptr for none
        const char* state;
        State want;
    } cases[] = {
        {nullptr, "", State::unlocked},
        {"gnome-shell", "unlocked", State::unlocked},
        {"gnome-shell", "locked", State::locked},
        {"gnome", "unlocked", State::unlocked},
        {"gnome", "locked", State::locked},
        {"kde", "unlocked", State::unlocked},
        {"kde", "locked", State::locked},
        // A service that does not answer is not taken for an unlocked screen.
        {"gnome", "silent", State::no_answer},
        {"gnome-shell", "silent", State::no_answer},
        // logind's hint, on the system bus (here a bus of the test's own).
        {"logind", "unlocked", State::unlocked},
        {"logind", "locked", State::locked},
        {"logind", "silent", State::no_answer},
    };
    for (const auto& c : cases) {
        const std::string what = c.desktop ? std::string(c.desktop) + " " + c.state : "none";
        int out = -1;
        const pid_t bus =
            spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, &out);
        const std::string address = first_line(out);
        ASSERT_FALSE(address.empty()) << "no session bus";
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        // The machine's own system bus is kept out: a second bus of the
        // test's stands in for it.
        const pid_t system_bus =
            spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, &out);
        const std::string system_address = first_line(out);
        ASSERT_FALSE(system_address.empty()) << "no second bus";
        setenv("DBUS_SYSTEM_BUS_ADDRESS", system_address.c_str(), 1);
        pid_t service = -1;
        if (c.desktop) {
            service = spawn({"/usr/bin/python3", FAKE_SCREENSAVER, c.desktop, c.state}, &out);
            ASSERT_EQ(first_line(out), "ready") << what << ": the service did not start";
        }
        auto lock = ScreenLock::open();
        ASSERT_NE(lock, nullptr) << what;
        EXPECT_EQ(lock->ask({}), c.want) << what;
        // Asked again, as before the next code.
        EXPECT_EQ(lock->ask({}), c.want) << what << ", asked again";
        if (c.want == State::no_answer) {
            // A Stop ends the wait for a silent service at once.
            std::stop_source stop;
            stop.request_stop();
            const auto began = std::chrono::steady_clock::now();
            EXPECT_EQ(lock->ask(stop.get_token()), State::no_answer);
            EXPECT_LT(std::chrono::steady_clock::now() - began, 30s) << "the wait did not end";
        }
        lock.reset();
        end(service);
        end(system_bus);
        end(bus);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

}  // namespace
