// Reads a phone's lines from its socket: a thin loop around LineSplitter.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "net/net.h"
#include "server/line_splitter.h"

inline constexpr std::size_t READ_BUFFER_SIZE = 8192;

struct ReadResult {
    enum class Kind {
        line,            // `text` holds a complete line, LF and trailing CR removed
        end_of_stream,   // the peer closed its side (or a Stop shut the socket down)
                         // and no bytes are left
        invalid_utf8,    // the line is not UTF-8
        too_long,        // the line passed MAX_LINE_BYTES
        receive_failed,  // reset, aborted or any other receive error
    };
    Kind kind;
    std::string text;
    int os_error = 0;  // receive_failed: the system's error code
};

class LineReader {
  public:
    explicit LineReader(net::Socket& stream);
    // Blocks until a line, the end of the stream or a failure: a Stop ends the
    // wait by shutting the socket down.
    ReadResult next();

  private:
    net::Socket& stream_;
    std::unique_ptr<char[]> buffer_;
    LineSplitter splitter_;
};
