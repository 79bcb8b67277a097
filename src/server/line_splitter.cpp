#include "server/line_splitter.h"

#include "base/utf8.h"

void LineSplitter::push(std::string_view bytes) {
    if (failed_) return;
    // Drop what was consumed once it is most of the buffer, so a long session
    // does not keep every line it ever read.
    if (begin_ > 0 && begin_ >= buffer_.size() / 2) {
        buffer_.erase(0, begin_);
        scanned_ -= begin_;
        begin_ = 0;
    }
    buffer_.append(bytes);
}

Framed LineSplitter::frame(std::size_t end, std::size_t next) {
    std::string text = buffer_.substr(begin_, end - begin_);
    begin_ = scanned_ = next;
    if (!utf8::valid(text)) {
        failed_ = true;
        return {Framed::Kind::invalid_utf8, {}};
    }
    // Only a CR right before the LF is framing.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r') text.pop_back();
    }
    return {Framed::Kind::line, std::move(text)};
}

std::optional<Framed> LineSplitter::next() {
    if (failed_) return std::nullopt;
    const std::size_t lf = buffer_.find('\n', scanned_);
    const std::size_t held = (lf == std::string::npos ? buffer_.size() : lf + 1) - begin_;
    if (held > MAX_LINE_BYTES) {
        failed_ = true;
        buffer_.clear();
        buffer_.shrink_to_fit();
        begin_ = scanned_ = 0;
        return Framed{Framed::Kind::too_long, {}};
    }
    if (lf == std::string::npos) {
        scanned_ = buffer_.size();
        return std::nullopt;
    }
    return frame(lf + 1, lf + 1);
}

std::optional<Framed> LineSplitter::finish() {
    if (auto line = next()) return line;
    if (failed_ || begin_ == buffer_.size()) return std::nullopt;
    return frame(buffer_.size(), buffer_.size());
}
