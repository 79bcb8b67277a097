// The layout's own keys for programs that read keys (consoles, virtual
// machines' consoles, remote-control viewers): the records of a code, which
// path a window gets, and which programs those are.
#include "keyboard/records/real_keys.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "keyboard/key_passers.h"
#include "keyboard/records/record_paths.h"
#include "keyboard/records/windows_route.h"

namespace {

using realkeys::ALT;
using realkeys::CTRL;
using realkeys::LayoutKey;
using realkeys::SHIFT;

// A layout as a table: a US layout's letters, digits and a few symbols, and
// the keys of other layouts that the cases need (AltGr, dead keys).
class TableLayout final : public realkeys::KeyLayout {
  public:
    TableLayout() {
        const char* letters = "qwertyuiopasdfghjklzxcvbnm";
        const std::uint16_t scans[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
                                       0x19, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25,
                                       0x26, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32};
        for (int i = 0; i < 26; ++i) {
            const auto vk = static_cast<std::uint16_t>('A' + (letters[i] - 'a'));
            keys_[static_cast<char32_t>(letters[i])] = {vk, scans[i], 0, false, true};
            keys_[static_cast<char32_t>(letters[i] - 'a' + 'A')] = {vk, scans[i], SHIFT, false,
                                                                    true};
        }
        for (int d = 1; d <= 9; ++d)
            keys_[static_cast<char32_t>('0' + d)] = {static_cast<std::uint16_t>('0' + d),
                                                     static_cast<std::uint16_t>(1 + d)};
        keys_[U'0'] = {'0', 0x0B};
        keys_[U'!'] = {'1', 0x02, SHIFT};
        keys_[U'-'] = {0xBD, 0x0C};
        keys_[U' '] = {0x20, 0x39};
        keys_[U'/'] = {0x6F, 0xE035};             // on the keypad: an extended key
        keys_[0x1D] = {0xDD, 0x1B, CTRL};         // Ctrl+]
        keys_[0x0D] = {0x0D, 0x1C};               // the Enter key itself
        keys_[U'€'] = {'E', 0x12, CTRL | ALT};    // AltGr+E (German)
        keys_[U'"'] = {0xDE, 0x28, SHIFT, true};  // US-International's dead quote
        keys_[U'§'] = {'S', 0x1F, ALT};           // Alt alone: a shortcut
        keys_[U'¤'] = {'R', 0x13, CTRL};          // Ctrl alone for a character
    }
    std::optional<LayoutKey> key_for(char32_t c) const override {
        const auto at = keys_.find(c);
        if (at == keys_.end()) return std::nullopt;
        return at->second;
    }

  private:
    std::map<char32_t, LayoutKey> keys_;
};

std::vector<Keystroke> keystrokes(std::u32string_view text) {
    std::vector<Keystroke> out;
    for (const char32_t c : text)
        out.push_back(c == U'\n'   ? Keystroke::key(NamedKey::enter)
                      : c == U'\t' ? Keystroke::key(NamedKey::tab)
                                   : Keystroke::character(c));
    return out;
}

// "+A/1e" for A down with scan 0x1e, "-lshift/2a" for a release, "+u0416"
// for a Unicode event, a trailing "e" for an extended key.
std::string describe(const std::vector<KeyRecord>& records) {
    const std::map<std::uint16_t, const char*> names = {{realkeys::VK_LSHIFT_KEY, "lshift"},
                                                        {realkeys::VK_LCONTROL_KEY, "lctrl"},
                                                        {realkeys::VK_RMENU_KEY, "ralt"},
                                                        {VK_RETURN_KEY, "enter"},
                                                        {VK_TAB_KEY, "tab"}};
    std::ostringstream out;
    for (const KeyRecord& r : records) {
        if (out.tellp() > 0) out << ' ';
        out << ((r.flags & KEYEVENTF_KEYUP_FLAG) ? '-' : '+') << std::hex;
        EXPECT_EQ(r.extra_info, EVENT_MARKER);
        if (r.flags & KEYEVENTF_UNICODE_FLAG) {
            out << 'u' << r.scan;
            continue;
        }
        if (const auto name = names.find(r.vk); name != names.end())
            out << name->second;
        else if ((r.vk >= '0' && r.vk <= '9') || (r.vk >= 'A' && r.vk <= 'Z'))
            out << static_cast<char>(r.vk);
        else
            out << r.vk;
        out << '/' << r.scan << ((r.flags & KEYEVENTF_EXTENDEDKEY_FLAG) ? "e" : "");
    }
    return out.str();
}

struct PlanCase {
    const char* name;
    std::u32string text;
    bool caps_lock;
    realkeys::Lacking lacking;
    std::string records;
    std::size_t as_unicode = 0;
};
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class RealKeysPlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(RealKeysPlan, GivesTheseRecords) {
    const PlanCase& c = GetParam();
    const TableLayout layout;
    const auto keys = keystrokes(c.text);
    const realkeys::Plan plan = realkeys::plan(keys, layout, c.caps_lock, c.lacking);
    EXPECT_EQ(describe(plan.records), c.records);
    EXPECT_EQ(plan.as_unicode, c.as_unicode);
    EXPECT_FALSE(plan.lacking);
    ASSERT_EQ(plan.ends.size(), keys.size());
    EXPECT_EQ(plan.ends.empty() ? 0 : plan.ends.back(), plan.records.size());
}

constexpr auto UNICODE = realkeys::Lacking::unicode;
constexpr auto REFUSE = realkeys::Lacking::refuse;

INSTANTIATE_TEST_SUITE_P(
    Codes, RealKeysPlan,
    ::testing::Values(
        PlanCase{"digits", U"40", false, REFUSE, "+4/5 -4/5 +0/b -0/b"},
        PlanCase{"shift_only_around_a_capital", U"aB", false, REFUSE,
                 "+A/1e -A/1e +lshift/2a +B/30 -B/30 -lshift/2a"},
        // Caps Lock on: Shift makes the small letter, the capital needs none;
        // the lock itself is never pressed.
        PlanCase{"caps_lock_turns_shift_around_for_letters", U"aB", true, REFUSE,
                 "+lshift/2a +A/1e -A/1e -lshift/2a +B/30 -B/30"},
        PlanCase{"caps_lock_leaves_other_keys", U"1!", true, REFUSE,
                 "+1/2 -1/2 +lshift/2a +1/2 -1/2 -lshift/2a"},
        PlanCase{"altgr_is_ctrl_and_the_right_alt", U"€", false, REFUSE,
                 "+lctrl/1d +ralt/38e +E/12 -E/12 -ralt/38e -lctrl/1d"},
        PlanCase{"extended_key", U"/", false, REFUSE, "+6f/35e -6f/35e"},
        // A marking code's group separator: Ctrl+] as a scanner sends it.
        PlanCase{"group_separator_is_ctrl_and_its_key",
                 U"1\x1D"
                 U"2",
                 false, REFUSE, "+1/2 -1/2 +lctrl/1d +dd/1b -dd/1b -lctrl/1d +2/3 -2/3"},
        PlanCase{"tab_and_enter_carry_scan_codes", U"\t\n", false, REFUSE,
                 "+tab/f -tab/f +enter/1c -enter/1c"},
        PlanCase{"lacking_goes_as_unicode", U"Ж-", false, UNICODE, "+u416 -u416 +bd/c -bd/c", 1},
        PlanCase{"lacking_past_ffff_as_two_units", U"\U0001F600", false, UNICODE,
                 "+ud83d -ud83d +ude00 -ude00", 1},
        // Typed as keys, these would wait for the next key, fire a shortcut,
        // or press Enter in the middle of the code.
        PlanCase{"dead_key_not_used", U"\"", false, UNICODE, "+u22 -u22", 1},
        PlanCase{"alt_alone_not_used", U"§", false, UNICODE, "+ua7 -ua7", 1},
        PlanCase{"ctrl_alone_not_used_for_a_character", U"¤", false, UNICODE, "+ua4 -ua4", 1},
        PlanCase{"carriage_return_not_the_enter_key", U"\r", false, UNICODE, "+ud -ud", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RealKeysPlan, RefusingPlansNothingAndNamesTheFirstLacking) {
    const TableLayout layout;
    for (const auto& [text, first] : std::vector<std::pair<std::u32string, char32_t>>{
             {U"AЖк", U'Ж'}, {U"a\U0001F600", U'\U0001F600'}, {U"x\"", U'"'}}) {
        const auto keys = keystrokes(text);
        const realkeys::Plan plan = realkeys::plan(keys, layout, false, REFUSE);
        EXPECT_EQ(plan.lacking, first);
        EXPECT_TRUE(plan.records.empty());
        EXPECT_EQ(realkeys::first_lacking(keys, layout), first);
    }
    EXPECT_EQ(realkeys::first_lacking(keystrokes(U"ABC-xyz-123\t\n"), layout), std::nullopt);
}

// A path whose system takes only the first `limit` records of each call.
struct Recorder {
    std::vector<std::vector<KeyRecord>> calls;
    std::size_t limit = SIZE_MAX;
    Injector injector() {
        return [this](std::span<const KeyRecord> r) {
            calls.emplace_back(r.begin(), r.end());
            const std::size_t n = std::min(limit, r.size());
            return Injected{n, n < r.size() ? "the system took fewer" : ""};
        };
    }
};

TEST(LayoutKeysPath, OneCallAndWholeKeystrokesCounted) {
    // "aB!" is 2 + 4 + 4 records; the ends fall at 2, 6 and 10.
    const struct {
        std::size_t limit, typed;
    } cases[] = {{SIZE_MAX, 3}, {10, 3}, {9, 2}, {6, 2}, {5, 1}, {1, 0}, {0, 0}};
    for (const auto& c : cases) {
        Recorder system;
        system.limit = c.limit;
        auto path = layout_keys_path(std::make_unique<TableLayout>(), false, REFUSE,
                                     system.injector(), "keys");
        const auto keys = keystrokes(U"aB!");
        const Sent sent = path->type(keys, {});
        EXPECT_EQ(system.calls.size(), 1u);
        EXPECT_EQ(sent.typed, c.typed) << c.limit << " records taken";
        EXPECT_EQ(sent.cause.empty(), c.typed == 3) << c.limit;
    }
}

TEST(LayoutKeysPath, RefusesWhatTheLayoutLacksOnlyWhereItMust) {
    Recorder system;
    auto only_keys =
        layout_keys_path(std::make_unique<TableLayout>(), false, REFUSE, system.injector(), "k");
    EXPECT_EQ(only_keys->lacks(keystrokes(U"Жук-7")), (Refusal{Refusal::Why::not_passed_on, U'Ж'}));
    EXPECT_EQ(only_keys->lacks(keystrokes(U"ABC-xyz-123")), std::nullopt);
    // A layout that changed between the check and the keys: nothing typed, and told.
    const Sent sent = only_keys->type(keystrokes(U"aЖ"), {});
    EXPECT_EQ(sent.typed, 0u);
    EXPECT_FALSE(sent.cause.empty());
    EXPECT_TRUE(system.calls.empty());

    auto with_unicode = layout_keys_path(std::make_unique<TableLayout>(), false, UNICODE,
                                         system.injector(), "keys");
    EXPECT_EQ(with_unicode->lacks(keystrokes(U"Жук-7")), std::nullopt);
    EXPECT_EQ(with_unicode->type(keystrokes(U"Жук-7"), {}).typed, 5u);
    EXPECT_EQ(with_unicode->way(), "keys, 3 as Unicode events (not on the layout)");
    // A new code counts again.
    with_unicode->begin_code();
    EXPECT_EQ(with_unicode->type(keystrokes(U"7"), {}).typed, 1u);
    EXPECT_EQ(with_unicode->way(), "keys");
}

TEST(UnicodePath, TheDefaultRecordsWithTheEnterScanCode) {
    Recorder system;
    auto path = unicode_path(system.injector());
    EXPECT_EQ(path->lacks(keystrokes(U"Жук\U0001F600")), std::nullopt);
    EXPECT_EQ(path->type(keystrokes(U"Ж\n"), {}).typed, 2u);
    ASSERT_EQ(system.calls.size(), 1u);
    EXPECT_EQ(describe(system.calls[0]), "+u416 -u416 +enter/1c -enter/1c");
}

TEST(WindowsRoute, ThePathFollowsTheProgram) {
    using P = keys::WindowsProgram;
    const struct {
        P program;
        bool ime_open;
        WindowsPath path;
    } cases[] = {
        {P::ordinary, false, WindowsPath::unicode},
        {P::ordinary, true, WindowsPath::unicode},
        {P::console, false, WindowsPath::keys_then_unicode},
        // An open input method would compose the keys; its Unicode events pass.
        {P::console, true, WindowsPath::unicode},
        // The capture takes keys before any input method.
        {P::passes_keys_on, false, WindowsPath::keys_only},
        {P::passes_keys_on, true, WindowsPath::keys_only},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windows_path({c.program, c.ime_open}), c.path)
            << static_cast<int>(c.program) << " ime " << c.ime_open;
}

TEST(WindowsRoute, RefusalsBeforeAnyKey) {
    using P = keys::WindowsProgram;
    using W = Refusal::Why;
    const struct {
        const char* name;
        WindowsFocus focus;
        std::u32string code;
        std::optional<Refusal> refusal;
    } cases[] = {
        {"ordinary_any_code", {P::ordinary, false, true}, U"€\U0001F600", std::nullopt},
        {"console_past_ffff", {P::console}, U"a\U0001F600", Refusal{W::console_untypable, 0x1F600}},
        {"console_with_ime_past_ffff",
         {P::console, true},
         U"\U0001F600",
         Refusal{W::console_untypable, 0x1F600}},
        {"console_bmp", {P::console}, U"Жук-7", std::nullopt},
        {"console_modifier_held", {P::console, false, true}, U"12", Refusal{W::modifier_held}},
        {"passer_modifier_held",
         {P::passes_keys_on, false, true},
         U"12",
         Refusal{W::modifier_held}},
        // Unicode events into a console under an open IME: no keys, no shortcut.
        {"console_ime_modifier_held", {P::console, true, true}, U"12", std::nullopt},
        {"passer_past_ffff_left_to_the_layout", {P::passes_keys_on}, U"\U0001F600", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windows_refusal(keystrokes(c.code), c.focus, windows_path(c.focus)), c.refusal)
            << c.name;
}

TEST(WindowsPrograms, KnownByTheirExecutableOrClass) {
    using P = keys::WindowsProgram;
    const struct {
        const char *exe, *klass;
        P program;
    } cases[] = {
        {"VirtualBoxVM.exe", "Qt5QWindowIcon", P::passes_keys_on},
        {"vncviewer.exe", "vwr::DesktopWindow", P::passes_keys_on},
        {"TVNVIEWER.EXE", "", P::passes_keys_on},
        {"qemu-system-x86_64w.exe", "SDL_app", P::passes_keys_on},
        {"wfica32.exe", "", P::passes_keys_on},
        {"vmconnect.exe", "", P::passes_keys_on},
        {"rustdesk.exe", "", P::passes_keys_on},
        // Remote Desktop's own client passes Unicode key events on as such.
        {"mstsc.exe", "TscShellContainerClass", P::ordinary},
        // The classic console's window reports its client program.
        {"cmd.exe", "ConsoleWindowClass", P::console},
        {"powershell.exe", "ConsoleWindowClass", P::console},
        {"WindowsTerminal.exe", "CASCADIA_HOSTING_WINDOW_CLASS", P::console},
        {"conhost.exe", "WineConsoleClass", P::console},
        {"VirtualBox.exe", "Qt5QWindowIcon", P::ordinary},  // the manager, not a guest
        {"notepad.exe", "Notepad", P::ordinary},
        {"vncviewer.exe.bak", "", P::ordinary},
        {"", "", P::ordinary},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keys::windows_program(c.exe, c.klass), c.program) << c.exe << " / " << c.klass;
}

}  // namespace
