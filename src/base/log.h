// One concise line per event on the standard error stream, stamped with the
// local time to the millisecond: what support needs to see which way a code
// went and why something failed. No switch and no file: a user who needs it
// redirects the stream.
//
// Writing never holds the caller up: lines go into a bounded queue that a
// thread of the log's own writes out. A stream that takes nothing (a pipe
// nobody reads, a stopped terminal) only fills the queue; further lines are
// dropped and counted, and the count is written once the stream takes lines
// again. Typing, Stop and exit never wait for the stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

namespace logline {

// At most this many bytes of lines wait for the stream.
inline constexpr std::size_t QUEUE_BYTES = 256 * 1024;

// Queues "HH:MM:SS.mmm text\n", stamped now; lines of several threads never mix.
void write(std::string_view text);

// Waits until every queued line has been written, or `limit` has passed:
// before exit, so that the last lines are not lost to a stream that takes
// them. True when all were written.
bool drain(std::chrono::milliseconds limit);

// The process's last line, for a caller that ends it at once next (_Exit):
// queued like the others, every line after it from any thread dropped, then
// waited for as drain() does. True when it was written.
bool write_last(std::string_view text, std::chrono::milliseconds limit);

}  // namespace logline
