#include <string.h>

#include "base/os_error.h"

namespace {
// strerror_r comes in two flavours; both are handled so the file builds on either.
[[maybe_unused]] std::string pick(int rc, const char* buf) { return rc == 0 ? buf : ""; }
[[maybe_unused]] std::string pick(const char* text, const char*) { return text ? text : ""; }
}  // namespace

std::string os_error_message(int code) {
    char buf[256] = {};
    return pick(strerror_r(code, buf, sizeof buf), buf);
}
