// The system's own text for an error code, as the status line shows it.
#pragma once

#include <string>

// "<system message> (os error N)", the message trimmed of trailing white space;
// never an empty message, even for codes the system has no text for.
std::string os_error_text(int code);

// The platform's message alone (may be empty); the part that differs per OS.
std::string os_error_message(int code);
