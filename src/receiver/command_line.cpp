/*
 * Turns the arguments into a text and an exit code, leaving the printing and exiting to the
 * caller. A known option counts only when it stands alone; everything else gets an error line
 * followed by the help, with code 2 instead of 0.
 */
#include "receiver/command_line.h"

namespace {

constexpr std::string_view HELP =
    "Использование: vantor-receiver [--help | --version]\n"
    "Принимает коды, отсканированные телефоном (TCP, порт 38300), и вводит их\n"
    "в активное окно, каждый с Enter. Без аргументов открывает окно программы.\n"
    "\n"
    "Usage: vantor-receiver [--help | --version]\n"
    "Receives the codes a phone scans (TCP port 38300) and types each into the\n"
    "focused window, followed by Enter. With no arguments it opens its window.\n"
    "\n"
    "  --help     this text\n"
    "  --version  the version\n";

}  // namespace

std::optional<CommandLineAnswer> answer_command_line(std::span<const std::string_view> args,
                                                     std::string_view version) {
    // Returning here also guarantees that args[0] exists for the error message below.
    if (args.empty()) return std::nullopt;
    // With "--version --help" the size is 2, so both option tests fail and the error names
    // "--version".
    if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V"))
        return CommandLineAnswer{"vantor-receiver " + std::string(version) + "\n", 0};
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h"))
        return CommandLineAnswer{std::string(HELP), 0};
    // Anything else is a mistake the user should see, not a silent start.
    return CommandLineAnswer{"vantor-receiver: неизвестный аргумент / unknown argument: " +
                                 std::string(args[0]) + "\n\n" + std::string(HELP),
                             2};
}
