// The status line's words for what the server reports.
#pragma once

#include <string>

#include "server/status.h"

namespace ui {

// In the user's language; a code or the system's own words follow where the
// status has them, so they can be copied from the line.
std::string status_text(const Status& s);

}  // namespace ui
