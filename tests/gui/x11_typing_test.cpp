// The XTest sink typing into real X11 applications under an Xvfb of the test's
// own: a GLFW window of ours, xterm running `cat`, a GTK 3 text view, a Qt 5 text
// edit and a textarea in Chromium; on several layouts, in the second group of a
// two-layout map, and with Caps Lock on.
// GoogleTest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>

#include "base/utf8.h"
#include "codes.h"
#include "keyboard/keyboard_output.h"
#include "keyboard/xtest/display_errors.h"
#include "xserver.h"

// The sink's key events pass through here on their way to libXtst, so that a
// test can have the server refuse a press: the sink's own connection then
// gets a real error in the middle of a code (a refused release would leave a
// key held down).
std::atomic<int> presses_before_a_refused_one{-1};

extern "C" int XTestFakeKeyEvent(Display* d, unsigned int code, Bool press,
                                 unsigned long delay_ms) {
    using Real = int (*)(Display*, unsigned int, Bool, unsigned long);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "XTestFakeKeyEvent"));
    if (press && presses_before_a_refused_one.load() >= 0 &&
        presses_before_a_refused_one.fetch_sub(1) == 0)
        code = 1;  // below every keycode: BadValue
    return real(d, code, press, delay_ms);
}

namespace {

using namespace xtest_support;

enum class Kind { glfw, xterm, script, java };

struct Target {
    const char* name;
    Kind kind;
    const char* toolkit = "";  // for a script target: which one it draws its window with
    // Under a window manager (openbox), which re-reads the map and grabs its
    // keys again at every change of it, and gets the focus for the target.
    bool window_manager = false;
};
void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

std::string utf8_of(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) utf8::append(out, c);
    return out;
}

// Text drawn at random from a pool, the same every run.
std::string mixed_text(const std::u32string& pool, int length, std::uint32_t seed) {
    std::u32string text;
    for (int i = 0; i < length; ++i) {
        seed = seed * 1103515245 + 12345;
        text += pool[(seed >> 16) % pool.size()];
    }
    return utf8_of(text);
}

class Typing : public ::testing::TestWithParam<Target> {
  protected:
    void SetUp() override {
        ASSERT_NE(x.display(), nullptr) << "Xvfb did not start";
        char dir_template[] = "/tmp/typing-XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir = dir_template;
        file = dir + "/typed";
        std::fclose(std::fopen(file.c_str(), "w"));
        const std::string title = std::string("target-") + GetParam().name;
        switch (GetParam().kind) {
            case Kind::xterm:
                setenv("LC_ALL", "C.UTF-8", 1);
                // Ready only once the terminal is raw: typed before, Enter
                // would arrive as a line feed.
                target = spawn(
                    {"xterm", "-u8", "-title", title, "-e", "sh", "-c",
                     "stty raw -echo && : > '" + file + ".ready' && exec cat > '" + file + "'"});
                break;
            case Kind::glfw:
                target = spawn({TARGET_PROGRAM, file, title});
                break;
            case Kind::script:
                target = spawn({"/usr/bin/python3", TEXT_TARGET, GetParam().toolkit, file, title});
                break;
            case Kind::java:
                target = spawn({"java", JAVA_TARGET, file, title});
                break;
        }
        window = x.find(title, 60s);
        ASSERT_NE(window, 0u) << "the target window did not show";
        x.focus(window);
        ASSERT_TRUE(wait_for_file(file + ".ready", 60s)) << "the target never got ready";
        x.focus(window);
    }
    void TearDown() override {
        end(target);
        std::remove(file.c_str());
        std::remove((file + ".ready").c_str());
        rmdir(dir.c_str());
    }

    // Types `text` then Enter as the receiver does, and returns what arrived.
    std::string type_line(const std::string& text, std::size_t expected_bytes) {
        const std::size_t before = read_file(file).size();
        {
            auto kb = KeyboardOutput::open(system_sink_opener());
            EXPECT_TRUE(kb.ok()) << (kb ? "" : kb.error().message);
            if (!kb) return {};
            EXPECT_TRUE(kb.value().type_text(text).ok());
            EXPECT_TRUE(kb.value().click_key(NamedKey::enter).ok());
        }
        const std::string now = settled(file, before + expected_bytes);
        return now.size() >= before ? now.substr(before) : now;
    }
    // Types each text and checks that exactly it arrived, then one Enter.
    void expect_exact(const std::vector<std::string>& texts, const std::string& where) {
        for (const std::string& text : texts) {
            const std::string want = text + enter();
            EXPECT_EQ(type_line(text, want.size()), want) << where;
        }
    }
    std::string enter() const { return GetParam().kind == Kind::xterm ? "\r" : "\n"; }

    // Loads a layout set as a user's desktop would (the targets see a new map).
    void set_layout(const std::string& layouts) {
        const pid_t p = spawn({"setxkbmap", "-layout", layouts});
        int status = 0;
        waitpid(p, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "setxkbmap " << layouts;
        XSync(x.display(), False);
    }
    void lock_group(unsigned group) {
        XkbLockGroup(x.display(), XkbUseCoreKbd, group);
        XSync(x.display(), False);
    }
    XkbStateRec state() {
        XkbStateRec s{};
        XkbGetState(x.display(), XkbUseCoreKbd, &s);
        return s;
    }

    XServer x{GetParam().window_manager};
    std::string dir, file;
    pid_t target = -1;
    Window window = 0;
};

TEST_P(Typing, TextArrivesExactlyThenOneEnter) { expect_exact(CODES, "us"); }

TEST_P(Typing, EveryLayoutAndGroupTypesExactly) {
    // The user's layout decides which characters sit on keys; none may change
    // what arrives: not the layout, not the active group, not Caps Lock.
    const std::vector<std::string> texts = {"ABC-abc_123", "https://example.com/?q=1&x=2",
                                            "Жук ЁЛКА ёлка", "Z Ü É1 Ñ z",
                                            mixed_text(U"AZaz09-_/ЖжЁёЮю€ÜüÉé😀", 120, 7)};
    for (const char* layouts : {"de", "fr", "ru", "us,ru"}) {
        set_layout(layouts);
        if (std::string(layouts) == "us,ru") lock_group(1);  // Russian active
        expect_exact(texts, layouts);
        if (std::string(layouts) == "us,ru") {
            EXPECT_EQ(state().locked_group, 1) << "the user's group is given back";
            lock_group(0);
        }
    }
    XkbLockModifiers(x.display(), XkbUseCoreKbd, LockMask, LockMask);  // Caps Lock on
    XSync(x.display(), False);
    expect_exact(texts, "us with Caps Lock");
    EXPECT_TRUE(state().locked_mods & LockMask) << "the user's Caps Lock is given back";
    XkbLockModifiers(x.display(), XkbUseCoreKbd, LockMask, 0);
    XSync(x.display(), False);
}

// One keyboard output for many codes, as for a phone: a layout the user loads
// between two codes is the one the next code is typed with (the sink keeps the
// map it read until the server tells of a change).
TEST_P(Typing, ALayoutLoadedBetweenCodesIsTypedWith) {
    auto kb = KeyboardOutput::open(system_sink_opener());
    ASSERT_TRUE(kb.ok()) << kb.error().message;
    for (const char* layouts : {"us", "de", "fr", "us"}) {
        set_layout(layouts);
        // z/y swap places on "de", a/q and z/w on "fr".
        const std::string text = std::string("zyaqw-") + layouts;
        const std::string want = text + enter();
        const std::size_t before = read_file(file).size();
        ASSERT_TRUE(kb.value().check(text).ok()) << layouts;
        EXPECT_TRUE(kb.value().type_text(text).ok()) << layouts;
        EXPECT_TRUE(kb.value().click_key(NamedKey::enter).ok()) << layouts;
        const std::string now = settled(file, before + want.size());
        EXPECT_EQ(now.substr(std::min(before, now.size())), want) << layouts;
    }
}

TEST_P(Typing, RepeatedKeysWithinAMillisecondAllArrive) {
    // Enter, Tab and digits pressed again and again faster than the clock ticks.
    const std::string e = enter();
    const std::string want = "1111" + e + e + "\t\t2222" + e;
    EXPECT_EQ(type_line("1111\n\n\t\t2222", want.size()), want);
}

TEST_P(Typing, UserModifiersDoNotChangeWhatArrives) {
    Display* d = x.display();
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    XTestFakeKeyEvent(d, shift, True, CurrentTime);  // the user holds Shift
    XSync(d, False);
    expect_exact({"abc Жук 12"}, "Shift held");
    XTestFakeKeyEvent(d, shift, False, CurrentTime);
    XSync(d, False);
}

TEST_P(Typing, NewBindingsArriveFromTheirFirstPress) {
    // Each code needs keycodes bound just before it is typed.
    expect_exact({"abc", "Жук", "Ü1", "ñ", "Ñ"}, "us");
}

TEST_P(Typing, ManyDistinctCharactersInOneLine) {
    // More characters absent from the map than there are spare keycodes.
    std::u32string pool;
    for (char32_t c = 0x410; c < 0x450; ++c) pool += c;
    pool += U"€№✓";
    const std::string text = utf8_of(pool);
    EXPECT_EQ(type_line(text + text, 2 * text.size() + enter().size()), text + text + enter());
}

TEST_P(Typing, MixedTextWithRepeatsAcrossRebindingsArrivesExactly) {
    // Characters come back after their keycode has been given to others, as in
    // real text: every keycode must stay bound until its last use in a stretch.
    const std::string text = mixed_text(
        U"АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюяabcXYZ019 😀🚚", 600,
        12345);
    EXPECT_EQ(type_line(text, text.size() + enter().size()), text + enter());
}

// Lines of 1 to 40 characters drawn from ASCII, Cyrillic, CJK, emoji and the
// space, as QR codes carry them: most need spare keycodes, and from line to line
// earlier bindings are given up for new ones.
std::vector<std::string> scanned_burst(int lines, std::uint32_t seed) {
    const std::pair<char32_t, char32_t> ranges[] = {
        {0x21, 0x7E}, {0x410, 0x44F}, {0x4E00, 0x59B7}, {0x1F600, 0x1F64F}, {0x20, 0x20}};
    auto next = [&seed] {
        seed = seed * 1103515245 + 12345;
        return (seed >> 8) & 0xFFFFFF;
    };
    std::vector<std::string> out;
    for (int l = 0; l < lines; ++l) {
        std::u32string line;
        const int length = 1 + static_cast<int>(next() % 40);
        for (int i = 0; i < length; ++i) {
            const auto& [lo, hi] = ranges[next() % std::size(ranges)];
            line += static_cast<char32_t>(lo + next() % (hi - lo + 1));
        }
        out.push_back(utf8_of(line));
    }
    return out;
}

TEST_P(Typing, BurstOfLinesOutsideTheLayoutArrivesExactly) {
    // One keyboard output for the whole burst, as for one phone connection:
    // bindings left from one line are re-bound for the next.
    for (const char* layout : {"us", "ru"}) {
        set_layout(layout);
        const std::vector<std::string> lines = scanned_burst(50, layout[0] == 'u' ? 2024 : 1917);
        std::string want;
        for (const std::string& line : lines) want += line + enter();
        const std::size_t before = read_file(file).size();
        {
            auto kb = KeyboardOutput::open(system_sink_opener());
            ASSERT_TRUE(kb.ok()) << kb.error().message;
            for (const std::string& line : lines) {
                ASSERT_TRUE(kb.value().type_text(line).ok()) << line;
                ASSERT_TRUE(kb.value().click_key(NamedKey::enter).ok());
            }
        }
        const std::string got = settled(file, before + want.size(), 60s).substr(before);
        std::size_t wrong_lines = 0, at = 0;
        for (const std::string& line : lines) {
            const std::string expected = line + enter();
            if (got.compare(at, expected.size(), expected) != 0) ++wrong_lines;
            at += expected.size();
        }
        EXPECT_EQ(got, want) << layout << ": " << wrong_lines << " of " << lines.size()
                             << " lines differ";
    }
    set_layout("us");
}

INSTANTIATE_TEST_SUITE_P(Targets, Typing,
                         ::testing::Values(Target{"glfw", Kind::glfw}, Target{"xterm", Kind::xterm},
                                           Target{"gtk", Kind::script, "gtk"},
                                           Target{"qt", Kind::script, "qt"},
                                           Target{"chromium", Kind::script, "chromium"},
                                           Target{"java_openbox", Kind::java, "", true},
                                           Target{"xterm_openbox", Kind::xterm, "", true},
                                           Target{"gtk_openbox", Kind::script, "gtk", true},
                                           Target{"glfw_openbox", Kind::glfw, "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

class RawTerminal : public Typing {};

// A server error in the middle of a code fails that code alone: the same
// connection types the phone's next code exactly.
TEST_P(RawTerminal, OneErrorFailsOnlyItsCode) {
    struct Case {
        const char* failing;
        int presses_before;  // the refused press is the one after these
    };
    const Case cases[] = {
        {"ab-123", 0},    // on the layout, its first key
        {"ab-123", 3},    // on the layout, midway
        {"Жук-7ab", 1},   // bound to spare keycodes, midway
        {"1Жук-7ab", 4},  // past the change of map
    };
    const std::string next = "Жук-7 ab";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.failing) + " refused after " + std::to_string(c.presses_before));
        auto kb = KeyboardOutput::open(system_sink_opener());
        ASSERT_TRUE(kb.ok()) << kb.error().message;
        const std::size_t before = read_file(file).size();
        presses_before_a_refused_one = c.presses_before;
        const auto failed = kb.value().type_text(c.failing);
        presses_before_a_refused_one = -1;
        ASSERT_FALSE(failed.ok()) << "a refused key event was reported as typed";
        EXPECT_EQ(failed.error().kind, KeyboardErrorKind::not_all_sent);
        EXPECT_NE(failed.error().message.find("BadValue"), std::string::npos)
            << failed.error().message;

        const auto typed = kb.value().type_text(next);
        ASSERT_TRUE(typed.ok()) << "the code after the error: " << typed.error().message;
        ASSERT_TRUE(kb.value().click_key(NamedKey::enter).ok());
        const std::string arrived = settled(file, before + next.size() + 1).substr(before);
        ASSERT_GE(arrived.size(), next.size() + 1) << arrived;
        EXPECT_EQ(arrived.substr(arrived.size() - next.size() - 1), next + "\r");
        const std::string of_failed = arrived.substr(0, arrived.size() - next.size() - 1);
        EXPECT_LT(of_failed.size(), std::string(c.failing).size()) << of_failed;
        EXPECT_EQ(of_failed.find('\r'), std::string::npos) << "no Enter came from the sink";
    }
}

TEST_P(RawTerminal, ControlCharactersArriveAsThemselves) {
    // CR and GS (0x1D, the group separator of GS1 codes) are part of some codes.
    const std::string text =
        "A\rB\x1D"
        "C";
    EXPECT_EQ(type_line(text, text.size() + 1), text + "\r");
}

INSTANTIATE_TEST_SUITE_P(Targets, RawTerminal, ::testing::Values(Target{"xterm", Kind::xterm}),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain window given the focus, for tests that need keys to go somewhere
// but not what arrives: a code for no window is not typed at all.
void focus_a_plain_window(const XServer& x) {
    Display* d = x.display();
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
    XMapWindow(d, w);
    XSync(d, False);
    x.focus(w);
}

TEST(X11Sink, GivesTheKeyboardMapBackWhenClosed) {
    XServer x;
    ASSERT_NE(x.display(), nullptr);
    focus_a_plain_window(x);
    // Each keycode's symbols; the server may widen the table, so trailing
    // NoSymbol entries do not count.
    auto map_text = [&] {
        int lo, hi, per;
        XDisplayKeycodes(x.display(), &lo, &hi);
        KeySym* m = XGetKeyboardMapping(x.display(), lo, hi - lo + 1, &per);
        std::vector<std::vector<KeySym>> v;
        for (int code = 0; code <= hi - lo; ++code) {
            std::vector<KeySym> syms(m + code * per, m + (code + 1) * per);
            while (!syms.empty() && syms.back() == NoSymbol) syms.pop_back();
            v.push_back(syms);
        }
        XFree(m);
        return v;
    };
    const auto before = map_text();
    {
        auto kb = KeyboardOutput::open(system_sink_opener());
        ASSERT_TRUE(kb.ok());
        ASSERT_TRUE(kb.value().type_text("Жук").ok());
        EXPECT_NE(map_text(), before) << "the absent letters were bound";
    }
    const auto after = map_text();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t code = 0; code < after.size(); ++code)
        EXPECT_EQ(after[code], before[code]) << "keycode offset " << code;
}

TEST(X11Sink, StopEndsALongCodeBetweenSteps) {
    // A long code of characters outside the map takes many re-binding rounds;
    // a Stop must end it, not wait for all of it.
    XServer x;
    ASSERT_NE(x.display(), nullptr);
    focus_a_plain_window(x);
    std::stop_source stop;
    auto kb = KeyboardOutput::open(system_sink_opener(), stop.get_token());
    ASSERT_TRUE(kb.ok());
    std::u32string pool;
    for (char32_t c = 0x4E00; c < 0x4E00 + 2000; ++c) pool += c;  // CJK: never on a map
    const std::string text = utf8_of(pool);
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
    });
    const auto r = kb.value().type_text(text);
    stopper.join();
    ASSERT_FALSE(r.ok()) << "2,000 re-bound characters typed before the stop was seen";
    EXPECT_EQ(r.error().kind, KeyboardErrorKind::not_all_sent);
    EXPECT_EQ(r.error().message, "stopped");
    EXPECT_FALSE(kb.value().type_text("x").ok()) << "nothing more is typed after a stop";
}

// The server's errors on a sink's connection are kept for the sink, told in
// the server's words, and only those of requests that bind or type count.
TEST(X11Errors, KeptPerSinkDisplayAndTypingOnesPickedOut) {
    XServer x;
    ASSERT_NE(x.display(), nullptr);
    (void)system_sink_opener();          // installs the handler
    Display* d = XOpenDisplay(nullptr);  // the server of the test, from DISPLAY
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(x11::mark_sink_display(d));
    const x11::TypingRequests typing = x11::typing_requests(d);
    EXPECT_GT(typing.xkb, 0);
    EXPECT_GT(typing.xtest, 0);

    // A window that is gone: harmless, as when a target closes during a ping.
    XMapWindow(d, 0x3fffff0);
    XSync(d, False);
    std::vector<x11::XError> errors = x11::take_errors(d);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].error_code, BadWindow);
    EXPECT_EQ(x11::first_typing_error(errors, typing), nullptr);
    EXPECT_TRUE(x11::take_errors(d).empty()) << "taken once";

    // A binding the server refuses (a keycode below its range).
    KeySym sym = XK_a;
    XChangeKeyboardMapping(d, 1, 1, &sym, 1);
    XMapWindow(d, 0x3fffff0);
    XSync(d, False);
    errors = x11::take_errors(d);
    ASSERT_EQ(errors.size(), 2u);
    const x11::XError* e = x11::first_typing_error(errors, typing);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->error_code, BadValue);
    EXPECT_EQ(x11::describe(d, *e).find("BadValue"), 0u) << x11::describe(d, *e);
    EXPECT_NE(x11::describe(d, *e).find("request 100"), std::string::npos);

    // Reading the map of a keyboard that is gone (unplugged meanwhile) fails
    // harmlessly; locking a group on it is a typing error.
    const unsigned gone = 250;
    XkbDescPtr read = XkbGetMap(d, XkbKeySymsMask, gone);
    if (read) XkbFreeKeyboard(read, 0, True);
    XSync(d, False);
    errors = x11::take_errors(d);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].request_code, typing.xkb);
    EXPECT_EQ(x11::first_typing_error(errors, typing), nullptr) << "a read is not typing";
    XkbLockGroup(d, gone, 1);
    XSync(d, False);
    errors = x11::take_errors(d);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(x11::first_typing_error(errors, typing), nullptr) << "a lock is";

    x11::unmark_sink_display(d);
    XCloseDisplay(d);
}

// A plain Xlib program that answers no ping and reads each key event 300 ms
// late, on a map with few empty keycodes: keycodes are bound again while it
// still has presses of them to read. No wait guessed from the display's
// latency covers that; only its own answer does.
// A target window of its own in a folder of its own, shown and given the focus;
// ended and cleared away with the test.
struct ShownTarget {
    // `argv` ends with the file the target writes and its title, added here.
    ShownTarget(const XServer& x, std::vector<std::string> argv, const std::string& title) {
        char dir_template[] = "/tmp/target-XXXXXX";
        if (!mkdtemp(dir_template)) return;
        dir = dir_template;
        file = dir + "/typed";
        argv.push_back(file);
        argv.push_back(title);
        pid = spawn(argv);
        window = x.find(title, 60s);
        if (!window) return;
        x.focus(window);
        ready = wait_for_file(file + ".ready", 60s);
    }
    ~ShownTarget() {
        end(pid);
        for (const char* suffix : {"", ".ready", ".closed.ready"})
            std::remove((file + suffix).c_str());
        if (!dir.empty()) rmdir(dir.c_str());
    }
    ShownTarget(const ShownTarget&) = delete;
    ShownTarget& operator=(const ShownTarget&) = delete;

    std::string dir, file;
    pid_t pid = -1;
    Window window = 0;
    bool ready = false;
};

// Keeps the lowest four empty keycodes and the highest four; the others get
// a symbol that types nothing in any program. Text with more characters off
// the layout than eight keys hold then needs rounds of spare keycodes.
bool keep_eight_spare_keycodes(Display* d) {
    int lo = 0, hi = 0, per = 0;
    XDisplayKeycodes(d, &lo, &hi);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(lo), hi - lo + 1, &per);
    std::vector<int> empty;
    for (int code = lo; code <= hi; ++code) {
        bool none = true;
        for (int l = 0; l < per; ++l) none &= map[(code - lo) * per + l] == NoSymbol;
        if (none) empty.push_back(code);
    }
    XFree(map);
    if (empty.size() <= 8) return false;
    KeySym filler[2] = {XK_F35, XK_F35};
    for (std::size_t i = 4; i + 4 < empty.size(); ++i)
        XChangeKeyboardMapping(d, empty[i], 2, filler, 1);
    XSync(d, False);
    return true;
}

TEST(X11Sink, SlowProgramThatAnswersNoPingGetsEveryCharacter) {
    XServer x;
    ASSERT_NE(x.display(), nullptr);
    ASSERT_TRUE(keep_eight_spare_keycodes(x.display()));
    const ShownTarget target(x, {SLOW_TARGET, "300"}, "slow");
    ASSERT_TRUE(target.ready) << "the target did not show";

    // More characters outside the map than the spare keycodes hold (eight,
    // two characters each), twice over.
    const std::string text = "жук ЖУК € ü é ж Ж ß ñ Ñ ø Ø å Å æ Æ ç Ç ð Ð þ Þ ÿ";
    {
        auto kb = KeyboardOutput::open(system_sink_opener());
        ASSERT_TRUE(kb.ok());
        EXPECT_TRUE(kb.value().type_text(text).ok());
        EXPECT_TRUE(kb.value().click_key(NamedKey::enter).ok());
    }
    EXPECT_EQ(settled(target.file, text.size() + 1, 120s), text + "\n");
}

TEST(X11Sink, KnowsWhoseWindowHasTheFocus) {
    XServer x;
    ASSERT_NE(x.display(), nullptr);
    Display* d = x.display();
    // A window of this process, marked as toolkits mark theirs.
    const Window own = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
    const long pid = getpid();
    XChangeProperty(d, own, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    const Window inner = XCreateSimpleWindow(d, own, 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(d, inner);
    XMapWindow(d, own);
    XSync(d, False);
    char dir_template[] = "/tmp/focus-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string file = std::string(dir_template) + "/typed";
    const pid_t other = spawn({TARGET_PROGRAM, file, "other"});
    const Window theirs = x.find("other", 60s);
    ASSERT_NE(theirs, 0u);

    // A window manager's own: a hidden override-redirect window (KWin parks
    // the X focus there while a native Wayland window is active), and the
    // window it names as its check window (openbox focuses it when no program
    // has the focus).
    XSetWindowAttributes unmanaged{};
    unmanaged.override_redirect = True;
    const Window hidden =
        XCreateWindow(d, DefaultRootWindow(d), -1, -1, 1, 1, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect, &unmanaged);
    XMapWindow(d, hidden);
    const Window check = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XMapWindow(d, check);
    const Atom wm_check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    XChangeProperty(d, DefaultRootWindow(d), wm_check, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&check), 1);
    XSync(d, False);

    auto kb = KeyboardOutput::open(system_sink_opener());
    ASSERT_TRUE(kb.ok());
    const struct {
        const char* where;
        Window focus;
        std::optional<Refusal::Why> refusal;
    } cases[] = {
        {"our window", own, Refusal::Why::own_window},
        {"a child of our window", inner, Refusal::Why::own_window},
        {"no window", None, Refusal::Why::no_window},
        {"another program's window", theirs, std::nullopt},
        {"a hidden override-redirect window", hidden, Refusal::Why::no_window},
        {"the window manager's check window", check, Refusal::Why::no_window},
    };
    for (const auto& c : cases) {
        x.focus(c.focus);
        const auto r = kb.value().check("1");
        EXPECT_EQ(r.ok() ? std::nullopt : std::optional(r.error().refusal.why), c.refusal)
            << c.where;
    }

    // Whether another program holds the keyboard is asked without taking it:
    // a grab that succeeded would send the focused window a focus-out and a
    // focus-in (menus close on them, toolkits reset their input methods).
    x.focus(theirs);
    XSelectInput(d, theirs, FocusChangeMask);
    XSync(d, False);
    XEvent e;
    while (XCheckWindowEvent(d, theirs, FocusChangeMask, &e)) {
    }
    EXPECT_TRUE(kb.value().check("1").ok());
    XSync(d, False);
    int focus_changes = 0;
    while (XCheckWindowEvent(d, theirs, FocusChangeMask, &e)) ++focus_changes;
    EXPECT_EQ(focus_changes, 0) << "the check changed the focus of the window it asked about";
    // Held by another client (as a locker or an open menu holds it): refused
    // until it lets go.
    ASSERT_EQ(XGrabKeyboard(d, own, False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
    XSync(d, False);
    const auto held = kb.value().check("1");
    EXPECT_EQ(held.ok() ? std::nullopt : std::optional(held.error().refusal.why),
              Refusal::Why::keyboard_grabbed);
    XUngrabKeyboard(d, CurrentTime);
    XSync(d, False);
    EXPECT_TRUE(kb.value().check("1").ok()) << "still refused after the grab ended";
    XDeleteProperty(d, DefaultRootWindow(d), wm_check);
    XSync(d, False);
    end(other);
    std::remove(file.c_str());
    std::remove((file + ".ready").c_str());
    rmdir(dir_template);
}

// Focus that follows the pointer (PointerRoot: an X server's own default,
// kept where no window manager sets the focus) with our window in a frame, as
// a reparenting window manager keeps it: the pointer over our window is our
// window, not a stranger's frame; over another program's window, a code that
// needs a map change is confirmed by that program's answer, not a guessed wait.
TEST(X11Sink, FocusThatFollowsThePointerFindsTheWindowUnderIt) {
    XServer x;
    ASSERT_NE(x.display(), nullptr);
    Display* d = x.display();
    const Window frame = XCreateSimpleWindow(d, DefaultRootWindow(d), 600, 400, 140, 110, 0, 0, 0);
    const Window own = XCreateSimpleWindow(d, frame, 10, 20, 120, 80, 0, 0, 0);
    const long pid = getpid();
    XChangeProperty(d, own, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(d, own);
    XMapWindow(d, frame);
    XSync(d, False);
    const ShownTarget target(x, {TARGET_PROGRAM}, "pointer-theirs");
    ASSERT_TRUE(target.ready) << "the target did not show";
    const auto point_at = [&](Window w) {
        XWarpPointer(d, None, w, 0, 0, 0, 0, 20, 20);
        XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
        XSync(d, False);
    };

    auto kb = KeyboardOutput::open(system_sink_opener());
    ASSERT_TRUE(kb.ok());
    point_at(own);
    const auto r = kb.value().check("1");
    EXPECT_EQ(r.ok() ? std::nullopt : std::optional(r.error().refusal.why),
              Refusal::Why::own_window);
    point_at(target.window);
    ASSERT_TRUE(kb.value().check("Жук").ok());
    ASSERT_TRUE(kb.value().type_text("Жук").ok());
    const std::string way = kb.value().way();
    EXPECT_TRUE(way.find(" pings, 0 markers, 0 waits") != std::string::npos &&
                way.find("by 0 pings") == std::string::npos)
        << way;
    ASSERT_TRUE(kb.value().click_key(NamedKey::enter).ok());
    EXPECT_EQ(settled(target.file, 7, 60s), "Жук\n");
}

// A real screen locker under a window manager: a code scanned while it runs
// is not typed at all (in the locker it would be a failed login), and the
// next code after it ends types as usual.
TEST(X11Sink, NothingReachesAScreenLocker) {
    XServer x(true);
    ASSERT_NE(x.display(), nullptr);
    Display* d = x.display();
    const ShownTarget target(x, {TARGET_PROGRAM}, "behind-the-lock");
    ASSERT_TRUE(target.ready) << "the target did not show";

    const pid_t locker = spawn({"i3lock", "--nofork", "--color=000000"});
    ASSERT_GT(locker, 0);
    // Locked once it holds the keyboard.
    const auto until = std::chrono::steady_clock::now() + 60s;
    bool locked = false;
    while (!locked && std::chrono::steady_clock::now() < until) {
        XSync(d, False);
        const int status =
            XGrabKeyboard(d, target.window, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (status == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
        locked = status == AlreadyGrabbed;
        if (!locked) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(locked) << "i3lock did not take the keyboard";

    auto kb = KeyboardOutput::open(system_sink_opener());
    ASSERT_TRUE(kb.ok());
    const auto refused = kb.value().check("4006381333931");
    ASSERT_FALSE(refused.ok()) << "a code would have gone into the locker";
    EXPECT_EQ(refused.error(), KeyboardError::refused({Refusal::Why::keyboard_grabbed}));

    end(locker);
    x.focus(target.window);
    ASSERT_TRUE(kb.value().check("4006381333931").ok()) << "refused after the locker ended";
    ASSERT_TRUE(kb.value().type_text("4006381333931").ok());
    ASSERT_TRUE(kb.value().click_key(NamedKey::enter).ok());
    EXPECT_EQ(settled(target.file, 14, 60s), "4006381333931\n");
}

// A locker that comes while a long code goes in rounds of spare keycodes
// (eight keys; a slow program that answers no ping, so that each round waits
// on it): the code stops at the next round, no Enter follows, and the
// refusal tells how far it got. What the window got is the code's start.
TEST(X11Sink, ALockerThatComesMidCodeGetsNoMoreOfIt) {
    XServer x;
    ASSERT_NE(x.display(), nullptr);
    Display* d = x.display();
    ASSERT_TRUE(keep_eight_spare_keycodes(d));
    const ShownTarget target(x, {SLOW_TARGET, "20"}, "mid-lock");
    ASSERT_TRUE(target.ready) << "the target did not show";
    std::string code = "4006381333931";
    for (char32_t c = 0x4E00; c < 0x4E00 + 120; ++c) utf8::append(code, c);

    auto kb = KeyboardOutput::open(system_sink_opener());
    ASSERT_TRUE(kb.ok());
    ASSERT_TRUE(kb.value().check(code).ok());
    // The locker starts once the window has the code's first characters.
    pid_t locker = -1;
    std::thread lock_soon([&] {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (read_file(target.file).empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        locker = spawn({"i3lock", "--nofork", "--color=000000"});
    });
    const auto typed = kb.value().type_text(code);
    lock_soon.join();
    ASSERT_GT(locker, 0);
    ASSERT_FALSE(typed.ok()) << "the whole code went in with the locker up";
    EXPECT_EQ(typed.error(), KeyboardError::refused({Refusal::Why::keyboard_grabbed}));
    EXPECT_GT(kb.value().typed(), 0u);
    EXPECT_LT(kb.value().typed(), kb.value().total());
    EXPECT_EQ(kb.value().total(), 133u);
    EXPECT_FALSE(kb.value().check_key(NamedKey::enter).ok());
    end(locker);
    const std::string got = read_file(target.file);
    EXPECT_EQ(code.rfind(got, 0), 0u) << "not the code's start: " << got;
}

// A window manager that a loaded machine holds up (here: stopped for 3 s)
// is waited for as long as it runs, not given up on after a time-out; and one
// that ends is not waited for at all. Each map change is taken in by it
// before the next, and every code arrives exactly.
TEST(X11Sink, TheWindowManagerIsWaitedForWhileItRuns) {
    XServer x(true);
    ASSERT_NE(x.display(), nullptr);
    ASSERT_GT(x.window_manager(), 0);
    const ShownTarget target(x, {TARGET_PROGRAM}, "wm-pace");
    ASSERT_TRUE(target.ready) << "the target did not show";
    auto kb = KeyboardOutput::open(system_sink_opener());
    ASSERT_TRUE(kb.ok());
    std::string want;
    const auto type = [&](const std::string& code) {
        ASSERT_TRUE(kb.value().check(code).ok()) << code;
        ASSERT_TRUE(kb.value().type_text(code).ok()) << code;
        ASSERT_TRUE(kb.value().click_key(NamedKey::enter).ok()) << code;
        want += code + "\n";
    };
    // Each code needs spare keycodes of its own: a map change the window
    // manager is asked about, and waited for before the next.
    type("Жук");
    ASSERT_EQ(settled(target.file, want.size(), 60s), want);
    kill(x.window_manager(), SIGSTOP);
    std::thread wake([&] {
        std::this_thread::sleep_for(3s);
        kill(x.window_manager(), SIGCONT);
    });
    // Whichever of the two codes found it stopped waited until it went on.
    std::chrono::milliseconds waited{0};
    for (const std::string code : {"ЁЩЪ", "ЭЮЯ"}) {
        type(code);
        const std::string way = kb.value().way();
        const auto at = way.find(" of it for the window manager");
        if (at == std::string::npos) continue;
        const auto from = way.rfind(", ", at);
        waited += std::chrono::milliseconds(std::stoi(way.substr(from + 2, at - from - 2)));
    }
    wake.join();
    EXPECT_GE(waited, 2500ms) << "given up on before it went on";
    EXPECT_EQ(settled(target.file, want.size(), 60s), want);
}

// The spare keycodes go back to no symbol as every change of the map goes:
// once the window manager has caught up with the change before, not past a
// window manager still busy with it.
TEST(X11Sink, TheMapGoesBackAtTheWindowManagersPace) {
    XServer x(true);
    ASSERT_NE(x.display(), nullptr);
    ASSERT_GT(x.window_manager(), 0);
    Display* d = x.display();
    const ShownTarget target(x, {TARGET_PROGRAM}, "wm-give-back");
    ASSERT_TRUE(target.ready) << "the target did not show";
    const auto bound = [&](KeySym wanted) {
        int lo = 0, hi = 0, per = 0;
        XDisplayKeycodes(d, &lo, &hi);
        KeySym* m = XGetKeyboardMapping(d, static_cast<KeyCode>(lo), hi - lo + 1, &per);
        KeySym* end = m + (hi - lo + 1) * per;
        const bool found = std::find(m, end, wanted) != end;
        XFree(m);
        return found;
    };
    // The window manager answers in order: once it has answered a question
    // asked now, it has taken in every change of the map before.
    const auto window_manager_caught_up = [&] {
        const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        const Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = probe;
        e.xclient.message_type = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
        e.xclient.format = 32;
        XSendEvent(d, DefaultRootWindow(d), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
        bool answered = false;
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!answered && std::chrono::steady_clock::now() < until) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            answered = XGetWindowProperty(d, probe, extents, 0, 4, False, AnyPropertyType, &type,
                                          &format, &count, &after, &data) == Success &&
                       data;
            if (data) XFree(data);
            if (!answered) std::this_thread::sleep_for(20ms);
        }
        XDestroyWindow(d, probe);
        XSync(d, False);
        return answered;
    };
    std::atomic<bool> first{false}, go_on{false}, second{false}, closed{false};
    std::thread phone([&] {
        {
            auto kb = KeyboardOutput::open(system_sink_opener());
            if (!kb.ok()) return;
            const auto send = [&](const char* code) {
                return kb.value().type_text(code).ok() &&
                       kb.value().click_key(NamedKey::enter).ok();
            };
            if (!send("Жук")) return;
            first = true;
            while (!go_on) std::this_thread::sleep_for(10ms);
            if (!send("ЭЮЯ")) return;
            second = true;
        }  // closed: the map goes back
        closed = true;
    });
    const auto wait = [](const std::atomic<bool>& flag) {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!flag && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
        return flag.load();
    };
    // The first code's change is taken in; then the window manager stops, and
    // the second code's change is one it has not caught up with.
    const bool first_typed = wait(first);
    EXPECT_TRUE(first_typed && window_manager_caught_up());
    kill(x.window_manager(), SIGSTOP);
    go_on = true;
    EXPECT_TRUE(wait(second));
    EXPECT_EQ(settled(target.file, 14, 60s), "Жук\nЭЮЯ\n");
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(closed) << "the map went back past a window manager still busy";
    EXPECT_TRUE(bound(XK_Cyrillic_E));
    kill(x.window_manager(), SIGCONT);
    phone.join();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(bound(XK_Cyrillic_E)) << "the spare keycodes kept our symbols";
}

// A window manager that says it answers but never does, and then ends (a
// connection of the test's own plays it): the wait lasts while it runs and
// ends with it, well before the patience for a hung one runs out.
TEST(X11Sink, AWindowManagerThatEndsIsNotWaitedFor) {
    XServer x;
    ASSERT_NE(x.display(), nullptr);
    const ShownTarget target(x, {TARGET_PROGRAM}, "wm-ends");
    ASSERT_TRUE(target.ready) << "the target did not show";
    Display* wm = XOpenDisplay(DisplayString(x.display()));
    ASSERT_NE(wm, nullptr);
    const Window root = DefaultRootWindow(wm);
    Window check = XCreateSimpleWindow(wm, root, -100, -100, 1, 1, 0, 0, 0);
    XChangeProperty(wm, root, XInternAtom(wm, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&check), 1);
    Atom supported = XInternAtom(wm, "_NET_REQUEST_FRAME_EXTENTS", False);
    XChangeProperty(wm, root, XInternAtom(wm, "_NET_SUPPORTED", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&supported), 1);
    XSync(wm, False);

    auto kb = KeyboardOutput::open(system_sink_opener());
    ASSERT_TRUE(kb.ok());
    // The first code's map change asks it; the second's waits for the answer.
    ASSERT_TRUE(kb.value().type_text("Жук").ok());
    ASSERT_TRUE(kb.value().click_key(NamedKey::enter).ok());
    std::string want = "Жук\n";
    std::thread end_it([&] {
        std::this_thread::sleep_for(2s);
        XCloseDisplay(wm);  // its windows go with it
    });
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(kb.value().type_text("ЭЮЯ").ok());
    const auto took = std::chrono::steady_clock::now() - began;
    end_it.join();
    EXPECT_GE(took, 1500ms) << "not waited for while it ran: " << kb.value().way();
    EXPECT_LT(took, 20s) << kb.value().way();
    ASSERT_TRUE(kb.value().click_key(NamedKey::enter).ok());
    want += "ЭЮЯ\n";
    EXPECT_EQ(settled(target.file, want.size(), 60s), want);
}

// A GTK menu open over the focused window, its item selected: the menu holds
// the keyboard, and the code's Enter would pick the item. Not a key goes; once
// the menu is closed the next code types into the window.
TEST(X11Sink, NothingReachesAnOpenMenu) {
    XServer x(true);
    ASSERT_NE(x.display(), nullptr);
    const ShownTarget target(x, {"/usr/bin/python3", TEXT_TARGET, "gtk-menu"}, "menu-target");
    ASSERT_TRUE(target.ready) << "the menu did not open";

    auto kb = KeyboardOutput::open(system_sink_opener());
    ASSERT_TRUE(kb.ok());
    const auto refused = kb.value().check("4006381333931");
    ASSERT_FALSE(refused.ok()) << "the code's Enter would have picked the menu item";
    EXPECT_EQ(refused.error(), KeyboardError::refused({Refusal::Why::keyboard_grabbed}));

    kill(target.pid, SIGUSR1);  // the user closes the menu
    ASSERT_TRUE(wait_for_file(target.file + ".closed.ready", 60s));
    // Refused until GTK has let the keyboard go.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!kb.value().check("4006381333931").ok() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(kb.value().check("4006381333931").ok()) << "still refused with the menu closed";
    ASSERT_TRUE(kb.value().type_text("4006381333931").ok());
    ASSERT_TRUE(kb.value().click_key(NamedKey::enter).ok());
    EXPECT_EQ(settled(target.file, 14, 60s), "4006381333931\n")
        << "nothing before it, no item picked";
}

// The log's figures for a code cover all of it: a code ending in a Tab is
// sent in two batches, and the spare keycodes of the first still count.
TEST(X11Sink, ACodesFiguresCoverEveryBatchOfIt) {
    XServer x;
    ASSERT_NE(x.display(), nullptr);
    const ShownTarget target(x, {TARGET_PROGRAM}, "figures");
    ASSERT_TRUE(target.ready) << "the target did not show";
    auto kb = KeyboardOutput::open(system_sink_opener());
    ASSERT_TRUE(kb.ok());
    ASSERT_TRUE(kb.value().check("Жук\t").ok());
    ASSERT_TRUE(kb.value().type_text("Жук\t").ok());
    EXPECT_NE(kb.value().way().find("rounds of spare keycodes"), std::string::npos)
        << kb.value().way();
    // The next code starts its own figures.
    ASSERT_TRUE(kb.value().type_text("123").ok());
    EXPECT_EQ(kb.value().way(), "XTest, keys on the layout");
}

TEST(X11Sink, NoDisplayFailsToOpen) {
    const char* saved = std::getenv("DISPLAY");
    const std::string keep = saved ? saved : "";
    unsetenv("DISPLAY");
    auto kb = KeyboardOutput::open(system_sink_opener());
    if (saved) setenv("DISPLAY", keep.c_str(), 1);
    ASSERT_FALSE(kb.ok());
    EXPECT_EQ(kb.error().kind, KeyboardErrorKind::unavailable);
    EXPECT_EQ(kb.error().message, "no X display to type into");
}

}  // namespace
