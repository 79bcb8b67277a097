// The XTest sink typing into real X11 windows under an Xvfb of the test's own:
// a GLFW window of ours and xterm running `cat`.
// GoogleTest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on

#include <cstdio>

#include "keyboard/keyboard_output.h"
#include "xserver.h"

namespace {

using namespace xtest_support;

struct Target {
    const char* name;
    bool raw_tty;  // xterm in raw mode: Enter arrives as CR
};
void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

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
        if (GetParam().raw_tty) {
            setenv("LC_ALL", "C.UTF-8", 1);
            target = spawn({"xterm", "-u8", "-title", title, "-e", "sh", "-c",
                            "stty raw -echo; exec cat > '" + file + "'"});
        } else {
            target = spawn({TARGET_PROGRAM, file, title});
        }
        window = x.find(title);
        ASSERT_NE(window, 0u) << "the target window did not show";
        std::this_thread::sleep_for(300ms);  // let the target settle into its loop
        x.focus(window);
    }
    void TearDown() override {
        end(target);
        std::remove(file.c_str());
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
            EXPECT_TRUE(kb.value().click_key(VK_RETURN_KEY).ok());
        }
        return settled(file, before + expected_bytes).substr(before);
    }
    std::string enter() const { return GetParam().raw_tty ? "\r" : "\n"; }

    XServer x;
    std::string dir, file;
    pid_t target = -1;
    Window window = 0;
};

TEST_P(Typing, TextArrivesExactlyThenOneEnter) {
    const std::string cases[] = {"Code-128 ABC/xyz 0123456789!@#$%^&*()_+",
                                 "Жук Ёлка ЩЪЫЬЭЮЯ щъыьэюя",
                                 "\xF0\x9F\x98\x80\xF0\x9F\x8E\x89 \xE4\xB8\xAD\xE6\x96\x87",
                                 "A\tB", "  spaces both ends  "};
    for (const std::string& text : cases) {
        const std::string want = text + enter();
        EXPECT_EQ(type_line(text, want.size()), want);
    }
}

TEST_P(Typing, RepeatedKeysWithinAMillisecondAllArrive) {
    // Enter, Tab and digits pressed again and again faster than the clock ticks.
    const std::string e = enter();
    EXPECT_EQ(type_line("1111\n\n\t\t2222", 14), "1111" + e + e + "\t\t2222" + e);
}

TEST_P(Typing, UserModifiersDoNotChangeWhatArrives) {
    Display* d = x.display();
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    XTestFakeKeyEvent(d, shift, True, CurrentTime);  // the user holds Shift
    XSync(d, False);
    EXPECT_EQ(type_line("abc Жук 12", 16), "abc Жук 12" + enter());
    XTestFakeKeyEvent(d, shift, False, CurrentTime);
    XkbLockModifiers(d, XkbUseCoreKbd, LockMask, LockMask);  // and now Caps Lock
    XSync(d, False);
    EXPECT_EQ(type_line("abc Жук 12", 16), "abc Жук 12" + enter());
    XkbStateRec state{};
    XkbGetState(d, XkbUseCoreKbd, &state);
    EXPECT_TRUE(state.locked_mods & LockMask) << "the user's Caps Lock is given back";
    XkbLockModifiers(d, XkbUseCoreKbd, LockMask, 0);
    XSync(d, False);
}

TEST_P(Typing, ManyDistinctCharactersInOneLine) {
    // More characters absent from the map than there are spare keycodes.
    std::string text;
    for (char32_t c = 0x410; c < 0x450; ++c) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
    text += "\xE2\x82\xAC\xE2\x84\x96\xE2\x9C\x93";  // € № ✓
    EXPECT_EQ(type_line(text + text, 2 * text.size() + 1), text + text + enter());
}

TEST_P(Typing, MixedTextWithRepeatsAcrossRebindingsArrivesExactly) {
    // Characters come back after their keycode has been given to others, as in
    // real text: every keycode must stay bound until its last use in a stretch.
    const std::u32string pool =
        U"АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюяabcXYZ019 😀🚚";
    std::string text;
    std::uint32_t seed = 12345;
    for (int i = 0; i < 600; ++i) {
        seed = seed * 1103515245 + 12345;
        const char32_t c = pool[(seed >> 16) % pool.size()];
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (c >> 18));
            text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    EXPECT_EQ(type_line(text, text.size() + 1), text + enter());
}

INSTANTIATE_TEST_SUITE_P(Targets, Typing,
                         ::testing::Values(Target{"glfw", false}, Target{"xterm", true}),
                         [](const auto& info) { return std::string(info.param.name); });

class RawTerminal : public Typing {};

TEST_P(RawTerminal, ControlCharactersArriveAsThemselves) {
    // CR and GS (0x1D, the group separator of GS1 codes) are part of some codes.
    const std::string text =
        "A\rB\x1D"
        "C";
    EXPECT_EQ(type_line(text, text.size() + 1), text + "\r");
}

INSTANTIATE_TEST_SUITE_P(Targets, RawTerminal, ::testing::Values(Target{"xterm", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(X11Sink, GivesTheKeyboardMapBackWhenClosed) {
    XServer x;
    ASSERT_NE(x.display(), nullptr);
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
