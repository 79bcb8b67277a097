// Test logs show a status as the user would read it.
#pragma once

#include <ostream>

#include "server/status.h"

inline void PrintTo(const Status& s, std::ostream* os) {
    *os << "{kind " << static_cast<int>(s.kind) << ", detail \"" << s.detail << "\", keyboard "
        << static_cast<int>(s.keyboard.kind) << " \"" << s.keyboard.message << "\", typed "
        << s.typed << " of " << s.total << "}";
}
