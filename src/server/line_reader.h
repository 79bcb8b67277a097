// Reads a phone's lines from its socket: a thin loop around LineSplitter.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "server/line_splitter.h"
#include "server/net.h"

inline constexpr std::size_t READ_BUFFER_SIZE = 8192;

struct ReadResult {
    enum class Kind {
        line,            // `text` holds a complete line, LF and trailing CR removed
        end_of_stream,   // the peer closed its side and no bytes are left
        idle,            // no complete line yet (a time-out, or part of a line): a
                         // partial line is kept, and the caller may test its stop flag
        invalid_utf8,    // the line is not UTF-8
        too_long,        // the line passed MAX_LINE_BYTES
        receive_failed,  // reset, aborted or any other receive error
    };
    Kind kind;
    std::string text;
};

class LineReader {
  public:
    explicit LineReader(net::Socket& stream);
    // Returns after at most one receive call, so a phone that trickles bytes
    // without a line feed cannot keep the caller from its stop test.
    ReadResult next();

  private:
    net::Socket& stream_;
    std::unique_ptr<char[]> buffer_;
    LineSplitter splitter_;
};
