/*
 * Pulls socket bytes through the splitter until it yields a line or an error, or the stream ends.
 * After invalid_utf8 or too_long the splitter yields nothing more, so the caller should stop
 * reading.
 */
#include "server/line_reader.h"

namespace {

ReadResult from(Framed f) {
    switch (f.kind) {
        case Framed::Kind::line:
            return {ReadResult::Kind::line, std::move(f.text), 0};
        case Framed::Kind::invalid_utf8:
            return {ReadResult::Kind::invalid_utf8, {}, 0};
        case Framed::Kind::too_long:
            break;
    }
    return {ReadResult::Kind::too_long, {}, 0};
}

}  // namespace

LineReader::LineReader(net::Socket& stream)
    : stream_(stream), buffer_(std::make_unique<char[]>(READ_BUFFER_SIZE)) {}

ReadResult LineReader::next() {
    for (;;) {
        // One receive may bring several lines; those already held go out before the next blocking
        // call.
        if (auto f = splitter_.next()) return from(std::move(*f));
        auto got = net::receive(stream_, {buffer_.get(), READ_BUFFER_SIZE});
        if (!got) return {ReadResult::Kind::receive_failed, {}, got.error().code};
        if (got.value() == 0) {
            if (auto f = splitter_.finish()) return from(std::move(*f));
            return {ReadResult::Kind::end_of_stream, {}, 0};
        }
        splitter_.push({buffer_.get(), got.value()});
    }
}
