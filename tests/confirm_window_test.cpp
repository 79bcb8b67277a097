// How many key events may go before the focused program confirms more: once
// it reports the text of a key, every event sent before that key has been
// read; text that is not that of our keys frees nothing. Once it reported
// the text of every key sent, they are all in its box.
#include "keyboard/desktop/confirm_window.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// The steps written out, separated by spaces: "+a" a press that types "a",
// "+a?" one a box may take without reporting it, "." an event that types
// nothing (a release, a Shift); "<P:ab" program P reports "ab" (ending in "!"
// when that must match none of our keys); "stall" the program fell silent.
void run(ConfirmWindow& w, const std::string& steps) {
    std::istringstream in(steps);
    std::string s;
    while (in >> s) {
        SCOPED_TRACE(s);
        if (s == ".") {
            w.sent();
        } else if (s == "stall") {
            w.stalled();
        } else if (s[0] == '+') {
            const bool unreported = s.back() == '?';
            const char c = s[1] == 'n' && s.size() > 2 ? '\n' : s[1];
            w.sent(static_cast<char32_t>(c), unreported);
        } else if (s[0] == '<') {
            const auto colon = s.find(':');
            const bool none = s.back() == '!';
            std::string text = s.substr(colon + 1, s.size() - colon - 1 - (none ? 1 : 0));
            if (text == "n") text = "\n";
            const std::u32string u(text.begin(), text.end());
            EXPECT_EQ(w.took(u, s.substr(1, colon - 1)), !none);
        } else {
            FAIL() << "no such step";
        }
    }
}

TEST(ConfirmWindow, ConfirmsFreeWhatTheProgramHasRead) {
    const struct {
        const char* name;
        const char* steps;
        std::size_t room;
        bool confirming;
        bool all_taken;  // every key's text is in the box
    } cases[] = {
        {"nothing confirmed yet", ". . . . .", 3, false, false},
        {"never more than the window", "+a . +b . +c . +d . +e .", 0, false, false},
        {"a key's text frees what went before it", "+a . +b . <P:a", 5, true, false},
        {"with the Shift held before it", ". +A . . +b . <P:A", 4, true, false},
        {"text of several keys at once", "+a . +b . +c . <P:ab", 5, true, false},
        {"the last key's release is still unread", "+a . +b . <P:a <P:b", 7, true, true},
        {"Enter a one-line box takes silently", "+4 . +n? . +5 . <P:4 <P:5", 7, true, true},
        {"Enter a text view reports", "+4 . +n? . +5 . <P:4 <P:n", 5, true, false},
        {"another program's text frees nothing", "+a . +b . <P:x!", 4, false, false},
        {"no key of ours is reported twice", "+a . +b . <P:a <P:a!", 5, true, false},
        {"the program lost a key: it has read past it", "+a . +b . +c . <P:a <P:c", 7, true, true},
        {"the focus moved on: the next key is another's", "+a . +b . <P:a <Q:b", 7, true, true},
        {"another program's text further on frees nothing", "+a . +b . +c . <P:a <Q:c!", 3, true,
         false},
        {"silent: the rest go at the pace", "+a . +b . <P:a stall", 5, false, false},
        {"confirming again after a stall", "+a . +b . <P:a stall +c . <Q:b", 5, true, false},
        {"a first report: the latest keys, not a silent window's", "+A . +1 . +A . +1 . <Q:A", 5,
         true, false},
        {"from then on in turn", "+A . +1 . +A . +1 . <Q:A <Q:1", 7, true, true},
        {"only a key a box may take silently is left", "+a . +n? . <P:a", 5, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfirmWindow w(8);
        run(w, c.steps);
        EXPECT_EQ(w.room(), c.room);
        EXPECT_EQ(w.confirming(), c.confirming);
        EXPECT_EQ(w.all_taken(), c.all_taken);
    }
}

// Characters past U+FFFF and in other scripts count as the one key each
// they are typed with.
TEST(ConfirmWindow, TextIsMatchedByCharacter) {
    ConfirmWindow w(8);
    w.sent(U'Ж');
    w.sent();
    w.sent(U'\U0001F600');
    w.sent();
    EXPECT_TRUE(w.took(U"Ж\U0001F600", ":1.3"));
    EXPECT_EQ(w.room(), 7u);
}

// A program's first report after keys went at the pace: the latest keys it
// matches, not those of a window before it that never confirmed (each of
// its reports would then free one of those keys, and the keys crawl).
TEST(ConfirmWindow, AFirstReportIsTakenForTheLatestKeysItMatches) {
    ConfirmWindow w(64);
    for (int i = 0; i < 5000; ++i) {  // more than are kept for matching
        w.sent(U'a' + static_cast<char32_t>(i % 26));
        w.sent();
    }
    EXPECT_TRUE(w.took(U"h", ":1.3"));  // the last key typed "h" (4999 % 26 = 7)
    EXPECT_TRUE(w.confirming());
    EXPECT_EQ(w.room(), 63u);  // all read but its release
    // Then in turn from there.
    w.sent(U'h');
    w.sent(U'i');
    EXPECT_TRUE(w.took(U"h", ":1.3"));
    EXPECT_EQ(w.room(), 63u);
}

}  // namespace
