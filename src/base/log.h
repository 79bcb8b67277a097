// One concise line per event on the standard error stream, stamped with the
// local time to the millisecond: what support needs to see which way a code
// went and why something failed. No switch and no file: a user who needs it
// redirects the stream.
#pragma once

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

namespace logline {

inline std::mutex& lock() {
    static std::mutex m;
    return m;
}

// Writes "HH:MM:SS.mmm text\n" in one call, so lines of several threads never mix.
inline void write(std::string_view text) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::lock_guard guard(lock());
    // std::localtime's buffer is shared: read under the same lock, and only
    // when the second changes (it looks the time zone up each time).
    static std::time_t last_second = -1;
    static std::tm local{};
    if (seconds != last_second) {
        local = *std::localtime(&seconds);
        last_second = seconds;
    }
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(ms));
    std::string line = stamp;
    line.append(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace logline
