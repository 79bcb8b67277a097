#include "keyboard/desktop/confirm_window.h"

namespace {

// Keys kept for matching: a program that never confirms leaves them all
// pending, and one far behind is past what the window allows anyway.
constexpr std::size_t MAX_PENDING = 1024;

}  // namespace

void ConfirmWindow::sent(char32_t types, bool unreported) {
    ++sent_;
    if (!types) return;
    pending_.push_back({sent_, types, unreported});
    if (pending_.size() > MAX_PENDING) pending_.pop_front();
}

std::size_t ConfirmWindow::match(std::size_t from, std::u32string_view text) const {
    std::size_t i = from;
    for (const char32_t c : text) {
        while (i < pending_.size() && pending_[i].text != c && pending_[i].unreported) ++i;
        if (i == pending_.size() || pending_[i].text != c) return 0;
        ++i;
    }
    return i;
}

bool ConfirmWindow::took(std::u32string_view text, std::string_view who) {
    if (text.empty()) return false;
    std::size_t end = 0;
    if (!confirming_) {
        // A program's first report after keys went at the pace (or went to
        // a window that never confirmed): the latest keys it matches, as the
        // pace holds that a program keeps up with it. The earliest could be
        // keys of a window gone since, and each report would then free one
        // key of those.
        for (std::size_t from = pending_.size(); from-- > 0 && !end;) end = match(from, text);
    } else if (who == who_) {
        // The program that confirmed last may have lost a key or reported
        // one differently; its text still says how far it has read.
        for (std::size_t from = 0; from < pending_.size() && !end; ++from) end = match(from, text);
    } else {
        // Another one's counts only as the next keys: the focus moved on
        // with them.
        end = match(0, text);
    }
    if (!end) return false;
    read_ = pending_[end - 1].through;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(end));
    who_ = who;
    confirming_ = true;
    return true;
}

void ConfirmWindow::stalled() {
    confirming_ = false;
    who_.clear();
}

bool ConfirmWindow::all_taken() const {
    if (!confirming_) return false;
    for (const Pending& p : pending_)
        if (!p.unreported) return false;
    return true;
}

std::size_t ConfirmWindow::room() const {
    const std::uint64_t unread = sent_ - read_;
    return unread >= window_ ? 0 : window_ - static_cast<std::size_t>(unread);
}
