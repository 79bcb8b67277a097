#include "server/line_reader.h"

#include <cstring>

#include "utf8.h"

LineReader::LineReader(net::Socket& stream)
    : stream_(stream), buffer_(std::make_unique<char[]>(READ_BUFFER_SIZE)) {}

ReadResult LineReader::complete_line() {
    std::string text = std::move(line_);
    line_.clear();
    if (!utf8::valid(text)) return {ReadResult::Kind::invalid_utf8, {}};
    // Only a CR right before the LF is framing; a CR anywhere else is part of the code.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r') text.pop_back();
    }
    return {ReadResult::Kind::line, std::move(text)};
}

ReadResult LineReader::next() {
    for (;;) {
        if (begin_ == end_) {
            auto got = net::receive(stream_, {buffer_.get(), READ_BUFFER_SIZE});
            if (!got) {
                // A time-out only paces the stop test: the partial line stays, so a
                // code that arrives with a pause is not cut in two.
                if (got.error().kind != net::RecvFailure::failed)
                    return {ReadResult::Kind::idle, {}};
                return {ReadResult::Kind::receive_failed, {}};
            }
            if (got.value() == 0) {
                if (line_.empty()) return {ReadResult::Kind::end_of_stream, {}};
                return complete_line();
            }
            begin_ = 0;
            end_ = got.value();
        }
        const char* start = buffer_.get() + begin_;
        const std::size_t avail = end_ - begin_;
        const void* lf = std::memchr(start, '\n', avail);
        const std::size_t take =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1 : avail;
        if (line_.size() + take > MAX_LINE_BYTES) {
            line_.clear();
            line_.shrink_to_fit();
            begin_ = end_;
            return {ReadResult::Kind::too_long, {}};
        }
        line_.append(start, take);
        begin_ += take;
        if (lf) return complete_line();
    }
}
