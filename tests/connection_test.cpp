// One phone connection over real loopback TCP, typed into a recording sink.
#include "server/connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "keyboard/keyboard_output.h"
#include "recording_sink.h"
#include "server/line_reader.h"
#include "status_print.h"
#include "support.h"

namespace {

using namespace testing_support;

const Status INITIAL{Status::Kind::waiting, "initial", {}, {}};  // no line has replaced it

class PhoneConnection : public ::testing::Test {
  protected:
    void SetUp() override { start(sink.opener()); }

    void start(SinkOpener opener) {
        auto listener = net::open_tcp_listener(loopback(0), 1);
        ASSERT_TRUE(listener.ok());
        const auto port = net::local_endpoint(listener.value()).value().port;
        phone = connect_phone(port);
        auto accepted = net::accept_connection(listener.value());
        ASSERT_TRUE(accepted.ok());
        server = std::thread([this, opener, s = std::move(accepted.value().stream)]() mutable {
            served = handle_connection(std::move(s), status, stop.get_token(), opener);
            finished = true;
        });
    }

    void TearDown() override {
        stop.request_stop();
        phone.close();
        if (server.joinable()) server.join();
    }

    bool ends_within(std::chrono::milliseconds t = 5000ms) {
        return eventually([&] { return finished.load(); }, t);
    }
    void hang_up() { net::shutdown_send(phone); }

    RecordingSink sink;
    SharedStatus status{INITIAL};
    std::stop_source stop;
    net::Socket phone;
    std::thread server;
    std::atomic<bool> finished{false};
    std::atomic<Served> served{Served::keyboard_unavailable};
};

struct FramingCase {
    const char* name;
    std::vector<std::string> segments;  // sent one after another, then the phone hangs up
    std::u16string typed;               // Enter shown as \n
    Status status;
};

// Test logs name the case, not its bytes.
void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

class Framing : public PhoneConnection, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(Framing, TypesEachCodeThenEnter) {
    const FramingCase& c = GetParam();
    for (const auto& s : c.segments) {
        // A connection that ends early may refuse the rest; what arrived is what counts.
        (void)net::send_all(phone, s);
        std::this_thread::sleep_for(2ms);  // keep the segments apart
    }
    hang_up();
    ASSERT_TRUE(ends_within());
    EXPECT_EQ(served, Served::to_the_end);
    EXPECT_EQ(sink.typed(), c.typed);
    EXPECT_EQ(status.read(), c.status);
}

std::vector<std::string> bytewise(const std::string& s) {
    std::vector<std::string> out;
    for (char ch : s) out.emplace_back(1, ch);
    return out;
}

const std::string LONGEST(MAX_LINE_BYTES - 1, 'x');  // plus its LF: exactly the bound

INSTANTIATE_TEST_SUITE_P(
    Lines, Framing,
    ::testing::Values(
        FramingCase{"lf", {"123\n"}, u"123\n", Status::accepted("123")},
        FramingCase{"crlf", {"123\r\n"}, u"123\n", Status::accepted("123")},
        FramingCase{"inner_cr_kept", {"1\r2\n"}, u"1\r2\n", Status::accepted("1\r2")},
        FramingCase{"only_one_cr_removed", {"12\r\r\n"}, u"12\r\n", Status::accepted("12\r")},
        FramingCase{
            "trailing_cr_at_end_of_stream_kept", {"123\r"}, u"123\r\n", Status::accepted("123\r")},
        FramingCase{"empty_lines_ignored", {"\n", "\r\n", "\n"}, u"", INITIAL},
        FramingCase{"blanks_kept", {" 123 \n"}, u" 123 \n", Status::accepted(" 123 ")},
        FramingCase{"tab_inside_is_tab_key", {"A\tB\n"}, u"A\tB\n", Status::accepted("A\tB")},
        FramingCase{"two_codes_one_segment", {"A1\nB2\n"}, u"A1\nB2\n", Status::accepted("B2")},
        FramingCase{"split_over_segments", bytewise("Жук-123\n"), u"Жук-123\n",
                    Status::accepted("Жук-123")},
        FramingCase{"last_line_without_lf",
                    {"4006381333931"},
                    u"4006381333931\n",
                    Status::accepted("4006381333931")},
        FramingCase{
            "emoji", {"\xF0\x9F\x98\x80\n"}, u"\U0001F600\n", Status::accepted("\xF0\x9F\x98\x80")},
        // A U+0000 cannot be typed: nothing of the code goes, no Enter either
        // (a part of it, submitted into a form, would be a wrong code), and the
        // status says so rather than "accepted".
        FramingCase{"nul_types_nothing",
                    {std::string("A\0B\n", 4)},
                    u"",
                    Status::not_typed({KeyboardErrorKind::invalid_text, NULL_BYTE_MESSAGE},
                                      std::string("A\0B", 3))},
        FramingCase{"nul_after_a_tab_types_nothing",
                    {std::string("A\tB\0C\n", 6)},
                    u"",
                    Status::not_typed({KeyboardErrorKind::invalid_text, NULL_BYTE_MESSAGE},
                                      std::string("A\tB\0C", 5))},
        FramingCase{"invalid_utf8_ends_connection",
                    {"ok\n", "\xFF\n", "after\n"},
                    u"ok\n",
                    Status::accepted("ok")},
        FramingCase{"overlong_utf8_form_rejected",
                    {"ok\n", "\xC0\xAF\n", "after\n"},
                    u"ok\n",
                    Status::accepted("ok")},
        FramingCase{"line_at_the_bound_is_typed",
                    {LONGEST + "\n"},
                    std::u16string(LONGEST.begin(), LONGEST.end()) + u"\n",
                    Status::accepted(LONGEST)},
        FramingCase{"line_over_the_bound_ends_connection",
                    {"first\n", std::string(MAX_LINE_BYTES, 'y') + "\n", "after\n"},
                    u"first\n",
                    Status::accepted("first")},
        FramingCase{"endless_line_ends_connection",
                    {"first\n", std::string(MAX_LINE_BYTES + 5000, 'z')},
                    u"first\n",
                    Status::accepted("first")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhoneConnection, PartialLineSurvivesAPause) {
    send_text(phone, "12");
    std::this_thread::sleep_for(1500ms);  // a phone that stalls mid-line
    send_text(phone, "34\n");
    hang_up();
    ASSERT_TRUE(ends_within());
    EXPECT_EQ(sink.typed(), u"1234\n");
    EXPECT_EQ(status.read(), Status::accepted("1234"));
}

TEST_F(PhoneConnection, InvalidLineClosesTheStreamWithoutAReply) {
    send_text(phone, "ok\n\xFE\n");
    EXPECT_TRUE(closed_by_peer(phone));
    EXPECT_TRUE(ends_within());
}

TEST_F(PhoneConnection, StopWhileSilentEnds) {
    send_text(phone, "A\n");
    ASSERT_TRUE(sink.wait_for_batches(2, 5000ms));
    stop.request_stop();
    ASSERT_TRUE(ends_within(5000ms));
    EXPECT_TRUE(closed_by_peer(phone));
    EXPECT_EQ(sink.typed(), u"A\n");
}

TEST_F(PhoneConnection, StopWhileThePhoneKeepsSendingEndsAndTypesOnlyWholeCodes) {
    std::atomic<bool> sending{true};
    std::thread writer([&] {
        while (sending && net::send_all(phone, "4006381333931\n").ok())
            std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(sink.wait_for_batches(10, 5000ms));
    stop.request_stop();
    const bool ended = ends_within();
    sending = false;
    writer.join();
    ASSERT_TRUE(ended);
    const std::u16string typed = sink.typed();
    const std::u16string code = u"4006381333931\n";
    ASSERT_EQ(typed.size() % code.size(), 0u);
    for (std::size_t i = 0; i < typed.size(); i += code.size())
        ASSERT_EQ(typed.substr(i, code.size()), code);
    // Nothing more arrives once the connection has ended.
    const auto count = sink.batches().size();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sink.batches().size(), count);
}

class FailingKeyboard : public PhoneConnection {
  protected:
    void SetUp() override {
        start([](std::stop_token) -> Result<std::unique_ptr<InputSink>, std::string> {
            return fail(std::string("cannot open display"));
        });
    }
};

TEST_F(FailingKeyboard, ShowsTheErrorAndClosesBeforeReading) {
    send_text(phone, "123\n");
    EXPECT_TRUE(closed_by_peer(phone));
    ASSERT_TRUE(ends_within());
    EXPECT_EQ(status.read(),
              Status::keyboard_failed({KeyboardErrorKind::unavailable, "cannot open display"}));
    EXPECT_EQ(served, Served::keyboard_unavailable);
    EXPECT_TRUE(sink.batches().empty());
}

TEST_F(PhoneConnection, StopWhileThePhoneTricklesBytesWithoutALineFeed) {
    // Each byte comes well within the receive time-out, so no time-out ever
    // fires: the stop must still be seen after a receive.
    std::atomic<bool> sending{true};
    std::thread writer([&] {
        while (sending && net::send_all(phone, "7").ok()) std::this_thread::sleep_for(100ms);
    });
    std::this_thread::sleep_for(500ms);
    stop.request_stop();
    const bool ended = ends_within(5000ms);
    sending = false;
    writer.join();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(sink.batches().empty());
}

class RefusingKeyboard : public PhoneConnection {
  protected:
    // Types at most two keystrokes per call, as a window that refuses the rest.
    void SetUp() override { start(sink.opener(2)); }
};

TEST_F(RefusingKeyboard, FailedTypingIsShownAndTheConnectionGoesOn) {
    send_text(phone, "ABC\n");
    const Status refused = Status::typing_failed(
        {KeyboardErrorKind::not_all_sent, RecordingSink::REFUSED}, "ABC", 2, 3);
    ASSERT_TRUE(eventually([&] { return status.read() == refused; }))
        << ::testing::PrintToString(status.read());
    send_text(phone, "12\n");  // fits: the next code's status replaces the error
    ASSERT_TRUE(eventually([&] { return status.read() == Status::accepted("12"); }));
    hang_up();
    ASSERT_TRUE(ends_within());
    EXPECT_EQ(sink.typed(), u"AB12\n") << "no Enter after the cut code";
}

// A code whose typing fails partway is never submitted: what went out stays
// (it cannot be taken back), no Enter follows, the status says how much went,
// and the next code is typed as usual.
TEST_F(PhoneConnection, ACodeThatFailsPartwayGetsNoEnter) {
    const struct {
        const char* name;
        std::string code;
        std::size_t fail_after;  // keystrokes that go out before the failure
        std::u16string typed;
    } cases[] = {
        {"at the first key", "4006381333931", 0, u""},
        {"mid-segment", "4006381333931", 5, u"40063"},
        {"the Tab itself", "AB\tCD", 2, u"AB"},
        {"after a Tab", "AB\tCD", 3, u"AB\t"},
        {"in the segment after a Tab", "AB\tCD", 4, u"AB\tC"},
    };
    std::u16string want;
    for (const auto& c : cases) {
        sink.fail_after(c.fail_after);
        send_text(phone, c.code + "\n");
        const std::size_t total = c.code.size();
        const Status failed =
            Status::typing_failed({KeyboardErrorKind::not_all_sent, RecordingSink::REFUSED}, c.code,
                                  c.typed.size(), total);
        ASSERT_TRUE(eventually([&] { return status.read() == failed; }))
            << c.name << ": " << ::testing::PrintToString(status.read());
        want += c.typed;
        send_text(phone, "12\n");
        ASSERT_TRUE(eventually([&] { return status.read() == Status::accepted("12"); }));
        want += u"12\n";
        ASSERT_TRUE(eventually([&] { return sink.typed() == want; }))
            << c.name << ": the window got " << ::testing::PrintToString(sink.typed());
    }
    hang_up();
    ASSERT_TRUE(ends_within());
    EXPECT_EQ(sink.typed(), want);
}

// The screen locks (or a menu opens) while a code is typed: its Enter would
// try the code as a password or pick the item. It is found before the Enter,
// or by the sink itself partway through the code (a locker's grab between
// two rounds of keys). No Enter goes, and the status says how much of the
// code went and why.
TEST_F(PhoneConnection, ALockThatComesMidCodeGetsNoEnter) {
    const struct {
        Refusal::Why why;
        std::size_t sent;  // keystrokes the sink takes before it finds the lock; 13: all
    } cases[] = {
        {Refusal::Why::screen_locked, 13}, {Refusal::Why::keyboard_grabbed, 13},
        {Refusal::Why::lock_unknown, 13},  {Refusal::Why::keyboard_grabbed, 5},
        {Refusal::Why::screen_locked, 5},
    };
    const std::u16string code = u"4006381333931";
    std::u16string want;
    for (const auto& c : cases) {
        if (c.sent == code.size())
            sink.refuse_after(sink.batches().size() + 1, c.why);
        else
            sink.fail_after(c.sent, c.why);
        send_text(phone, "4006381333931\n");
        const Status failed = Status::typing_failed(KeyboardError::refused({c.why}),
                                                    "4006381333931", c.sent, code.size());
        ASSERT_TRUE(eventually([&] { return status.read() == failed; }))
            << c.sent << ": " << ::testing::PrintToString(status.read());
        want += code.substr(0, c.sent);
        EXPECT_EQ(sink.typed(), want) << "no Enter after the code";
        // Unlocked: the next code goes with its Enter.
        sink.refuse_after(SIZE_MAX, c.why);
        send_text(phone, "12\n");
        ASSERT_TRUE(eventually([&] { return status.read() == Status::accepted("12"); }));
        want += u"12\n";
        ASSERT_TRUE(eventually([&] { return sink.typed() == want; }))
            << ::testing::PrintToString(sink.typed());
    }
    hang_up();
    ASSERT_TRUE(ends_within());
    EXPECT_EQ(sink.typed(), want);
}

// Where the focus is decides whether a code is typed at all: never into the
// receiver itself, no window, or one the system keeps our keys from.
TEST_F(PhoneConnection, CodesForNoOtherProgramsWindowAreNotTypedAndSaySo) {
    const Refusal::Why cases[] = {Refusal::Why::own_window, Refusal::Why::no_window,
                                  Refusal::Why::elevated_window, Refusal::Why::no_way_in,
                                  Refusal::Why::permission_ended};
    for (const Refusal::Why why : cases) {
        sink.set_refusal(why);
        send_text(phone, "4006381333931\n");
        ASSERT_TRUE(eventually([&] {
            return status.read() ==
                   Status::not_typed(KeyboardError::refused({why}), "4006381333931");
        })) << ::testing::PrintToString(status.read());
        EXPECT_TRUE(sink.batches().empty()) << "nothing typed, not even Enter";
    }
    // A desktop that cannot type one of the code's characters: none of it goes.
    sink.set_refusal(std::nullopt);
    sink.set_untypable(U'Ж');
    send_text(phone, "Жук-1\n");
    ASSERT_TRUE(eventually([&] {
        return status.read() ==
               Status::not_typed(KeyboardError::refused({Refusal::Why::untypable, U'Ж'}), "Жук-1");
    })) << ::testing::PrintToString(status.read());
    EXPECT_TRUE(sink.batches().empty()) << "nothing typed, not even Enter";
    sink.set_untypable(0);
    // The focus back in another program's window: the next code is typed once.
    send_text(phone, "4006381333931\n");
    ASSERT_TRUE(eventually([&] { return status.read() == Status::accepted("4006381333931"); }));
    hang_up();
    ASSERT_TRUE(ends_within());
    EXPECT_EQ(sink.typed(), u"4006381333931\n");
}

}  // namespace
