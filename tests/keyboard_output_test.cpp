#include "keyboard/keyboard_output.h"

#include <gtest/gtest.h>

#include "recording_sink.h"

namespace {

constexpr std::uint32_t DOWN = KEYEVENTF_UNICODE_FLAG;                       // 0x0004
constexpr std::uint32_t UP = KEYEVENTF_UNICODE_FLAG | KEYEVENTF_KEYUP_FLAG;  // 0x0006

KeyRecord text(std::uint16_t unit, std::uint32_t flags) { return {0, unit, flags, 0, 100}; }
KeyRecord key(std::uint16_t vk, bool up) {
    // Tab and Enter carry their scan codes: a program that reads scan codes gets them too.
    const std::uint16_t scan = vk == VK_TAB_KEY ? SCAN_TAB : SCAN_RETURN;
    return {vk, scan, up ? KEYEVENTF_KEYUP_FLAG : 0u, 0, 100};
}

// Down and up for each unit, as one character's worth of records.
std::vector<KeyRecord> units(std::initializer_list<std::uint16_t> us) {
    std::vector<KeyRecord> out;
    // Each unit is released before the next is pressed: 0xD83D, 0xDE00 gives four records, down
    // and up of the first, then down and up of the second.
    for (auto u : us) {
        out.push_back(text(u, DOWN));
        out.push_back(text(u, UP));
    }
    return out;
}
std::vector<KeyRecord> click(std::uint16_t vk) { return {key(vk, false), key(vk, true)}; }

KeyboardOutput open_on(RecordingSink& sink, std::size_t limit = SIZE_MAX) {
    auto kb = KeyboardOutput::open(sink.opener(limit));
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which this function's return
    // type does not permit.
    EXPECT_TRUE(kb.ok());
    return std::move(kb).value();
}

struct TypingCase {
    const char* name;
    std::string text;
    // The grouping counts as well as the order: "AB\tCD" must arrive as three calls of 4, 2 and 4
    // records, not one of 10.
    std::vector<std::vector<KeyRecord>> calls;  // one entry per sink call
    bool ok;
};

// Test logs name the case, not its bytes.
void PrintTo(const TypingCase& c, std::ostream* os) { *os << c.name; }

class TypingTable : public ::testing::TestWithParam<TypingCase> {};

TEST_P(TypingTable, SendsExactlyTheseRecords) {
    const TypingCase& c = GetParam();
    RecordingSink sink;
    KeyboardOutput kb = open_on(sink);
    auto r = kb.type_text(c.text);
    EXPECT_EQ(r.ok(), c.ok);
    if (!c.ok) {
        EXPECT_EQ(r.error().kind, KeyboardErrorKind::invalid_text);
        EXPECT_EQ(r.error().message, NULL_BYTE_MESSAGE);
    }
    // Compared for failing texts too, which is how nul_after_tab shows that the A and the tab
    // click had gone out.
    EXPECT_EQ(sink.batches(), c.calls);
}

// U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200,
// give 0xDE00. Texts with a NUL pass their length, since a plain literal would end at it. The B
// after \x1D is a separate literal, or it would be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Records, TypingTable,
    ::testing::Values(
        TypingCase{"digits", "123", {units({0x31, 0x32, 0x33})}, true},
        TypingCase{"cyrillic", "Жук", {units({0x0416, 0x0443, 0x043A})}, true},
        TypingCase{"surrogate_pair", "\xF0\x9F\x98\x80", {units({0xD83D, 0xDE00})}, true},
        TypingCase{"tab_splits_calls",
                   "AB\tCD",
                   {units({'A', 'B'}), click(VK_TAB_KEY), units({'C', 'D'})},
                   true},
        TypingCase{"line_feed_clicks_enter",
                   "A\nB",
                   {units({'A'}), click(VK_RETURN_KEY), units({'B'})},
                   true},
        TypingCase{"leading_tab", "\tA", {click(VK_TAB_KEY), units({'A'})}, true},
        TypingCase{"carriage_return_is_typed", "A\rB", {units({'A', 0x0D, 'B'})}, true},
        TypingCase{"control_character_is_typed",
                   "A\x1D"
                   "B",
                   {units({'A', 0x1D, 'B'})},
                   true},
        TypingCase{"spaces_kept", " 12 ", {units({0x20, '1', '2', 0x20})}, true},
        TypingCase{"empty_sends_nothing", "", {}, true},
        TypingCase{"nul_sends_nothing", std::string("A\0B", 3), {}, false},
        // What went out before the tab stays sent; what was gathered after it is dropped.
        TypingCase{
            "nul_after_tab", std::string("A\tB\0C", 5), {units({'A'}), click(VK_TAB_KEY)}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SendInputRecords, CoveredCountsOnlyWholeKeystrokes) {
    // A surrogate pair is four records: three inserted records type nothing of it.
    const Keystroke ks[] = {Keystroke::character('A'), Keystroke::character(U'\U0001F600'),
                            Keystroke::key(NamedKey::enter)};
    // The three keystrokes take 2, 4 and 2 records, so the count rises at 2, 6 and 8; 5 inserted
    // records still cover only the A.
    const struct {
        std::size_t inserted, covered;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {5, 1}, {6, 2}, {7, 2}, {8, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(keystrokes_covered(ks, c.inserted), c.covered) << c.inserted << " records";
}

TEST(KeyboardOutput, ClickKeyIsDownThenUpInOneCall) {
    RecordingSink sink;
    KeyboardOutput kb = open_on(sink);
    ASSERT_TRUE(kb.click_key(NamedKey::enter).ok());
    ASSERT_EQ(sink.batches().size(), 1u);
    EXPECT_EQ(sink.batches()[0],
              (std::vector<KeyRecord>{{0x0D, 0x1C, 0, 0, 100}, {0x0D, 0x1C, 2, 0, 100}}));
}

TEST(KeyboardOutput, SinkInsertingFewerIsNotAllSent) {
    RecordingSink sink;
    // "AB" needs four records, so a limit of 1 makes the very first call fall short.
    KeyboardOutput kb = open_on(sink, 1);
    auto r = kb.type_text("AB\tC");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, KeyboardErrorKind::not_all_sent);
    EXPECT_EQ(r.error().message, RecordingSink::REFUSED);
    // The first call fell short; nothing after it (the tab, C) was tried.
    EXPECT_EQ(sink.batches().size(), 1u);
}

TEST(KeyboardOutput, FailedOpenIsUnavailable) {
    // The return type is spelled out because the body returns only fail(...), from which another
    // type would be deduced.
    SinkOpener broken = [](std::stop_token) -> Result<std::unique_ptr<InputSink>, std::string> {
        return fail(std::string("no display"));
    };
    auto kb = KeyboardOutput::open(broken);
    ASSERT_FALSE(kb.ok());
    EXPECT_EQ(kb.error().kind, KeyboardErrorKind::unavailable);
    EXPECT_EQ(kb.error().message, "no display");
}

TEST(KeyboardOutput, NextTextUnaffectedByEarlierFailure) {
    RecordingSink sink;
    KeyboardOutput kb = open_on(sink);
    EXPECT_FALSE(kb.type_text(std::string("X\0", 2)).ok());
    EXPECT_TRUE(kb.type_text("7").ok());
    // An X left over from the failed text would show up here ahead of the 7.
    EXPECT_EQ(sink.batches(), (std::vector<std::vector<KeyRecord>>{units({'7'})}));
}

}  // namespace

// A sink's refusal comes back whole as the code's error, and nothing is
// typed; a code it lets through is checked for a U+0000 first.
TEST(KeyboardCheck, ASinksRefusalIsTheCodesError) {
    const struct {
        std::optional<Refusal::Why> refusal;
        const char* text;
    } cases[] = {
        {std::nullopt, "4006381333931"},
        {Refusal::Why::no_window, "1"},
        {Refusal::Why::own_window, "1"},
        {Refusal::Why::elevated_window, "1"},
        {Refusal::Why::no_way_in, "1"},
        {Refusal::Why::permission_ended, "1"},
        {Refusal::Why::screen_locked, "1"},
        {Refusal::Why::keyboard_grabbed, "1"},
        {std::nullopt, "a\tb"},
    };
    for (const auto& c : cases) {
        RecordingSink sink;
        sink.set_refusal(c.refusal);
        KeyboardOutput kb = open_on(sink);
        const auto r = kb.check(c.text);
        EXPECT_EQ(r.ok(), !c.refusal) << c.text;
        // The second condition keeps error() from being read when a check passes unexpectedly; the
        // EXPECT above has already recorded that.
        if (c.refusal && !r.ok()) {
            EXPECT_EQ(r.error(), KeyboardError::refused({*c.refusal}));
        }
        EXPECT_TRUE(sink.batches().empty()) << "a check types nothing";
    }
    RecordingSink sink;
    sink.set_untypable(U'Ж');
    KeyboardOutput kb = open_on(sink);
    const auto r = kb.check("Жук");
    ASSERT_FALSE(r.ok());
    // Unlike the refusals in the table, this one also carries the character that cannot be typed.
    EXPECT_EQ(r.error(), KeyboardError::refused({Refusal::Why::untypable, U'Ж'}));
}
