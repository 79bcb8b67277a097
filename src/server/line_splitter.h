// The phone protocol's framing, apart from any socket: bytes go in as they
// arrive, in chunks of any size; lines come out.
//
// - A line ends with LF; the LF is removed, then one CR right before it.
//   A CR anywhere else is part of the code.
// - At the end of the stream, bytes after the last LF are a line too.
// - A line must be valid UTF-8 as a whole, or the connection ends.
// - A line longer than MAX_LINE_BYTES (LF and CR counted) ends the connection.
// - A partial line waits for the rest, however long the pause.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// A scanned code is far shorter; the bound keeps a stream without line feeds
// from growing the reader without limit.
inline constexpr std::size_t MAX_LINE_BYTES = 64 * 1024;

struct Framed {
    enum class Kind {
        line,          // `text` is a complete line, LF and trailing CR removed
        invalid_utf8,  // the line is not UTF-8; the connection must end
        too_long,      // the line passed MAX_LINE_BYTES; the connection must end
    };
    Kind kind = Kind::line;
    std::string text;
    bool operator==(const Framed&) const = default;
};

class LineSplitter {
  public:
    // Adds received bytes.
    void push(std::string_view bytes);
    // The next complete line, or an error; nothing while only a partial line is held.
    std::optional<Framed> next();
    // The stream has ended: the last line, if bytes without LF are left.
    std::optional<Framed> finish();

  private:
    Framed frame(std::size_t end, std::size_t next);

    std::string buffer_;
    std::size_t begin_ = 0;    // bytes before it are consumed
    std::size_t scanned_ = 0;  // no LF in [begin_, scanned_)
    bool failed_ = false;      // after an error nothing more comes out
};
