// Cuts a phone's byte stream into lines.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "server/net.h"

inline constexpr std::size_t READ_BUFFER_SIZE = 8192;
// The longest line accepted, counted before the LF and CR are removed. A scanned
// code is far shorter; the bound keeps a stream without line feeds from growing
// the reader without limit.
inline constexpr std::size_t MAX_LINE_BYTES = 64 * 1024;

struct ReadResult {
    enum class Kind {
        line,            // `text` holds a complete line, LF and trailing CR removed
        end_of_stream,   // the peer closed its side and no bytes are left
        idle,            // the receive time-out ran out; a partial line is kept
        invalid_utf8,    // the line is not UTF-8; its bytes are gone
        too_long,        // the line passed MAX_LINE_BYTES; the connection must end
        receive_failed,  // reset, aborted or any other receive error
    };
    Kind kind;
    std::string text;
};

class LineReader {
  public:
    explicit LineReader(net::Socket& stream);
    ReadResult next();

  private:
    ReadResult complete_line();

    net::Socket& stream_;
    std::unique_ptr<char[]> buffer_;
    std::size_t begin_ = 0;  // unread bytes are buffer_[begin_, end_)
    std::size_t end_ = 0;
    std::string line_;  // the line gathered so far; survives time-outs
};
