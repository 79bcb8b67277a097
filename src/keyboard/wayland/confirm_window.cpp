#include "keyboard/wayland/confirm_window.h"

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
    // The program that confirmed last may have lost a key or reported one
    // differently; its text still says how far it has read. Another one's
    // counts only as the next keys: the focus moved on with them.
    const bool same = who_.empty() || who == who_;
    for (std::size_t from = 0; from < pending_.size(); ++from) {
        if (const std::size_t end = match(from, text)) {
            read_ = pending_[end - 1].through;
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(end));
            who_ = who;
            confirming_ = true;
            return true;
        }
        if (!same) break;
    }
    return false;
}

void ConfirmWindow::stalled() {
    confirming_ = false;
    who_.clear();
}

std::size_t ConfirmWindow::room() const {
    const std::uint64_t unread = sent_ - read_;
    return unread >= window_ ? 0 : window_ - static_cast<std::size_t>(unread);
}
