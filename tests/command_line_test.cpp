/*
 * Checks that a list of arguments yields either an answer, text with an exit code, or none, which
 * lets the window open.
 */
#include "receiver/command_line.h"

#include <gtest/gtest.h>

#include <vector>

// Options valid alone fail together: `--version --help` expects exit code 2.
TEST(CommandLine, VersionAndHelpAnswerAndAnythingElseIsAnError) {
    const struct {
        std::vector<std::string_view> args;
        bool window;         // the window opens: no answer
        const char* starts;  // the answer's first words
        int exit_code;
    } cases[] = {
        {{}, true, "", 0},
        {{"--version"}, false, "vantor-receiver 1.2.3\n", 0},
        {{"-V"}, false, "vantor-receiver 1.2.3\n", 0},
        {{"--help"}, false, "Использование: vantor-receiver", 0},
        {{"-h"}, false, "Использование: vantor-receiver", 0},
        {{"--start"},
         false,
         "vantor-receiver: неизвестный аргумент / unknown argument: --start",
         2},
        {{"--version", "--help"}, false, "vantor-receiver: неизвестный аргумент", 2},
    };
    for (const auto& c : cases) {
        const auto answer = answer_command_line(c.args, "1.2.3");
        // An empty list has no first argument to print, hence the guard.
        ASSERT_EQ(answer.has_value(), !c.window) << (c.args.empty() ? "" : c.args[0]);
        // The no-argument row stops here, so `args[0]` below always exists.
        if (!answer) continue;
        // Only the beginning is compared; later wording can change freely.
        EXPECT_TRUE(answer->text.starts_with(c.starts)) << answer->text;
        EXPECT_EQ(answer->exit_code, c.exit_code) << c.args[0];
    }
    // Help in both languages the program's users read.
    const auto help = answer_command_line(std::vector<std::string_view>{"--help"}, "1");
    ASSERT_TRUE(help);
    // Searched anywhere, since the table already expects the text to begin in Russian.
    EXPECT_NE(help->text.find("Usage: vantor-receiver"), std::string::npos);
}
