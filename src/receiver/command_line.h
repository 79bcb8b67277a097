// What the program says to `--version` and `--help` instead of opening its
// window. Pure, for a table test.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

struct CommandLineAnswer {
    std::string text;
    int exit_code = 0;
};

// Nothing when the window should open (no arguments); otherwise the text to
// show and the exit code. `args` excludes the program's own name.
std::optional<CommandLineAnswer> answer_command_line(std::span<const std::string_view> args,
                                                     std::string_view version);
