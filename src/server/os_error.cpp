#include "server/os_error.h"

#include <string_view>

std::string os_error_text(int code) {
    std::string message = os_error_message(code);
    // The system's texts end in line breaks or blanks that do not belong in a status line.
    while (!message.empty() &&
           std::string_view(" \t\r\n\v\f").find(message.back()) != std::string_view::npos) {
        message.pop_back();
    }
    if (message.empty()) message = "Unknown error " + std::to_string(code);
    return message + " (os error " + std::to_string(code) + ")";
}
