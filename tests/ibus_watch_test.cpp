// Which of the Shell's calls to IBus answer the keys the receiver pressed, and
// where the user's ibus-daemon writes its address.
#include "keyboard/desktop/ibus_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::uint32_t SHIFT_L = 0xffe1;

ImKey sym(std::uint32_t keysym) { return {ImKey::By::keysym, keysym}; }
ImKey code(std::uint32_t keycode) { return {ImKey::By::keycode, keycode}; }

// One step: the receiver pressed a key, the Shell called (its serial, keyval,
// keycode, state), or IBus answered a serial (to the Shell, or to another).
struct Step {
    enum Kind { sent, call, reply } kind;
    ImKey key{};
    ImCall c{};
    ImReply r{};
};
Step sent(ImKey k) { return {Step::sent, k}; }
Step call(std::uint64_t serial, std::uint32_t keyval, std::uint32_t keycode,
          std::uint32_t state = 0, const char* sender = ":1.3") {
    return {Step::call, {}, {sender, serial, keyval, keycode, state}};
}
Step reply(std::uint64_t serial, const char* to = ":1.3") {
    return {Step::reply, {}, {}, {to, serial, false}};
}

TEST(ImAnswers, AKeyIsAnsweredByTheAnswerToTheShellsCallForItsPress) {
    const struct {
        const char* name;
        std::vector<Step> steps;
        bool answered;
        std::size_t unanswered;
    } cases[] = {
        {"nothing sent: nothing to wait for", {}, true, 0},
        {"sent, not yet called", {sent(sym('A'))}, false, 1},
        {"called, not answered", {sent(sym('A')), call(7, 'A', 30)}, false, 1},
        {"answered", {sent(sym('A')), call(7, 'A', 30), reply(7)}, true, 0},
        {"the release's answer is not the press's",
         {sent(sym('A')), call(7, 'A', 30), call(8, 'A', 30, IBUS_RELEASE_MASK), reply(8)},
         false,
         1},
        {"the level's key and the user's own keys are passed over",
         {sent(sym('a')), call(5, SHIFT_L, 42), call(6, 'x', 45), call(7, 'a', 30), reply(5),
          reply(6)},
         false,
         1},
        {"...and then answered",
         {sent(sym('a')), call(6, 'x', 45), call(7, 'a', 30), reply(7)},
         true,
         0},
        {"a named key by its keycode",
         {sent(code(28)), call(9, 0xff0d, 28), call(10, 0xff0d, 28, IBUS_RELEASE_MASK), reply(9)},
         true,
         0},
        {"an answer with the serial of another's call",
         {sent(sym('A')), call(7, 'A', 30), reply(7, ":1.9")},
         false,
         1},
        {"the same key twice: each press its own call",
         {sent(sym('a')), sent(sym('a')), call(3, 'a', 30), call(4, 'a', 30, IBUS_RELEASE_MASK),
          reply(3), reply(4)},
         false,
         1},
        {"...both answered, in order",
         {sent(sym('a')), sent(sym('a')), call(3, 'a', 30), call(5, 'a', 30), reply(3), reply(5)},
         true,
         0},
        {"an earlier press unanswered holds the change back",
         {sent(sym('a')), sent(sym('b')), call(3, 'a', 30), call(5, 'b', 48), reply(5)},
         false,
         1},
        {"an answer before the call is seen belongs to no key",
         {sent(sym('a')), reply(3), call(3, 'a', 30)},
         false,
         1},
    };
    for (const auto& c : cases) {
        ImAnswers answers;
        for (const Step& s : c.steps) {
            if (s.kind == Step::sent) answers.sent(s.key);
            if (s.kind == Step::call) answers.call(s.c);
            if (s.kind == Step::reply) answers.reply(s.r);
        }
        EXPECT_EQ(answers.answered(), c.answered) << c.name;
        EXPECT_EQ(answers.unanswered(), c.unanswered) << c.name;
    }
}

// Once forgotten (a change went), earlier keys hold nothing back, and a late
// call for them matches no new key of another value.
TEST(ImAnswers, ForgottenKeysHoldNothingBack) {
    ImAnswers answers;
    answers.sent(sym('a'));
    answers.forget();
    EXPECT_TRUE(answers.answered());
    answers.sent(sym('B'));
    answers.call({":1.3", 3, 'a', 30, 0});
    answers.reply({":1.3", 3});
    EXPECT_FALSE(answers.answered());
    answers.call({":1.3", 4, 'B', 48, 0});
    answers.reply({":1.3", 4});
    EXPECT_TRUE(answers.answered());
}

// What IBus answered: a key it passed on ("not handled") goes to the window
// as a key, one an engine took comes later as its text.
TEST(ImAnswers, AKeyPassedOnIsTold) {
    ImAnswers answers;
    answers.sent(sym('i'));
    answers.call({":1.3", 3, 'i', 31, 0});
    answers.reply({":1.3", 3, false});
    EXPECT_TRUE(answers.answered());
    EXPECT_FALSE(answers.passed()) << "the engine took it";
    answers.sent(sym('6'));
    answers.call({":1.3", 5, '6', 7, 0});
    answers.reply({":1.3", 5, true});
    EXPECT_TRUE(answers.passed());
    answers.forget();
    EXPECT_FALSE(answers.passed());
}

TEST(IbusAddress, TheFileIsNamedAsIbusNamesIt) {
    const struct {
        const char* wayland;
        const char* display;
        const char* name;
    } cases[] = {
        {"wayland-0", ":0", "abc-unix-wayland-0"},  // Wayland's name wins
        {nullptr, ":1", "abc-unix-1"},
        {nullptr, ":1.0", "abc-unix-1"},  // the screen is left out
        {nullptr, "host:2.1", "abc-host-2"},
        {nullptr, nullptr, "abc-unix-0"},
        {nullptr, "", "abc-unix-0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ibus_address_file_name("abc", c.wayland, c.display), c.name)
            << (c.wayland ? c.wayland : "-") << " " << (c.display ? c.display : "-");
}

TEST(IbusAddress, TheFileGivesTheAddressAndTheDaemon) {
    const auto found = parse_ibus_address_file(
        "# This file is created by ibus-daemon, please do not modify it.\n"
        "# IBUS_ADDRESS=unix:path=/old\n"
        "IBUS_ADDRESS=unix:abstract=/home/u/.cache/ibus/dbus-x1,guid=5b\n"
        "IBUS_DAEMON_PID=4242\n");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->address, "unix:abstract=/home/u/.cache/ibus/dbus-x1,guid=5b");
    EXPECT_EQ(found->pid, 4242);
    EXPECT_FALSE(parse_ibus_address_file("IBUS_DAEMON_PID=4242\n")) << "no address";
    EXPECT_FALSE(parse_ibus_address_file(""));
}

}  // namespace
