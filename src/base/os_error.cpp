#include "base/os_error.h"

#include <string_view>

namespace {
// English texts for the socket errors a user may meet, for systems that have no
// text of their own for them (Wine has none for most Winsock codes).
const char* socket_error_fallback(int code) {
    switch (code) {
        case 10013:
            return "An attempt was made to access a socket in a way forbidden by its access "
                   "permissions";
        case 10048:
            return "Only one usage of each socket address (protocol/network address/port) is "
                   "normally permitted";
        case 10049:
            return "The requested address is not valid in its context";
        case 10050:
            return "A socket operation encountered a dead network";
        case 10051:
            return "A socket operation was attempted to an unreachable network";
        case 10053:
            return "An established connection was aborted by the software in your host machine";
        case 10054:
            return "An existing connection was forcibly closed by the remote host";
        case 10055:
            return "No buffer space is available for a socket operation";
        case 10060:
            return "A connection attempt failed because the connected party did not respond";
        case 10061:
            return "No connection could be made because the target machine actively refused it";
        default:
            return nullptr;
    }
}
}  // namespace

std::string os_error_text(int code) {
    std::string message = os_error_message(code);
    // The system's texts end in line breaks or blanks that do not belong in a status line.
    while (!message.empty() &&
           std::string_view(" \t\r\n\v\f").find(message.back()) != std::string_view::npos) {
        message.pop_back();
    }
    if (message.empty()) {
        const char* known = socket_error_fallback(code);
        message = known ? known : "Unknown error " + std::to_string(code);
    }
    return message + " (os error " + std::to_string(code) + ")";
}
