// A sink that records every batch instead of typing it, as the SendInput records
// the Windows sink would hand the system: makes typing testable anywhere.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "keyboard/input_sink.h"
#include "keyboard/records/send_input_records.h"

class RecordingSink {
  public:
    // The cause a sink gives when it types fewer than it was given.
    static constexpr const char* REFUSED = "the test sink took only part of the batch";

    using Batch = std::vector<KeyRecord>;

    // A sink opener whose sinks all record here. `insert_limit` makes each call
    // type at most that many keystrokes (to play a blocked injection).
    SinkOpener opener(std::size_t insert_limit = SIZE_MAX) {
        return [this,
                insert_limit](std::stop_token) -> Result<std::unique_ptr<InputSink>, std::string> {
            std::unique_ptr<InputSink> s = std::make_unique<Sink>(*this, insert_limit);
            return s;
        };
    }

    // Why the sinks refuse every code (the focus elsewhere than another
    // program's window); nothing, the default, lets codes through.
    void set_refusal(std::optional<Refusal::Why> why) {
        std::lock_guard lock(mutex_);
        refusal_ = why;
    }

    // The sinks refuse every check once `batches` batches have arrived, as a
    // screen that locks while a code is typed.
    void refuse_after(std::size_t batches, Refusal::Why why) {
        std::lock_guard lock(mutex_);
        refuse_after_ = {batches, why};
    }

    // A character the sinks say cannot be typed where the focus is (none by default).
    void set_untypable(char32_t c) {
        std::lock_guard lock(mutex_);
        untypable_ = c;
    }

    // The sinks type `keystrokes` more in full, then fail the batch that goes
    // past them (once: later batches type again), as a desktop that stops
    // taking keys partway through a code.
    // With `why`, the failing batch says the focus could no longer take the
    // keys (a lock or a menu that came mid-code).
    void fail_after(std::size_t keystrokes, std::optional<Refusal::Why> why = std::nullopt) {
        std::lock_guard lock(mutex_);
        fail_after_ = keystrokes;
        fail_why_ = why;
    }

    std::vector<Batch> batches() const {
        std::lock_guard lock(mutex_);
        return batches_;
    }

    // Waits until at least `count` batches have arrived; false on time-out.
    bool wait_for_batches(std::size_t count, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return batches_.size() >= count; });
    }

    // The text units and named keys that reached the sink, as UTF-16 with each
    // Enter shown as '\n' and each Tab as '\t' (key-down records only).
    std::u16string typed() const {
        std::lock_guard lock(mutex_);
        std::u16string out;
        for (const auto& b : batches_)
            for (const auto& r : b) {
                if (r.flags & KEYEVENTF_KEYUP_FLAG) continue;
                if (r.flags & KEYEVENTF_UNICODE_FLAG)
                    out.push_back(static_cast<char16_t>(r.scan));
                else
                    out.push_back(r.vk == VK_RETURN_KEY ? u'\n'
                                  : r.vk == VK_TAB_KEY  ? u'\t'
                                                        : u'?');
            }
        return out;
    }

  private:
    class Sink : public InputSink {
      public:
        Sink(RecordingSink& owner, std::size_t limit) : owner_(owner), limit_(limit) {}
        std::optional<Refusal> check(std::span<const Keystroke> keystrokes) override {
            std::lock_guard lock(owner_.mutex_);
            if (owner_.refusal_) return Refusal{*owner_.refusal_};
            if (const auto& after = owner_.refuse_after_;
                after && owner_.batches_.size() >= after->first)
                return Refusal{after->second};
            for (const Keystroke& k : keystrokes)
                if (k.kind == Keystroke::Kind::character && k.code == owner_.untypable_)
                    return Refusal{Refusal::Why::untypable, owner_.untypable_};
            return std::nullopt;
        }
        Sent send(std::span<const Keystroke> keystrokes) override {
            std::size_t n = keystrokes.size() < limit_ ? keystrokes.size() : limit_;
            std::optional<Refusal> refusal;
            {
                std::lock_guard lock(owner_.mutex_);
                if (auto& budget = owner_.fail_after_) {
                    n = std::min(n, *budget);
                    if (n < keystrokes.size()) {
                        budget.reset();
                        if (owner_.fail_why_) refusal = Refusal{*owner_.fail_why_};
                    } else {
                        *budget -= n;
                    }
                }
                if (n > 0) owner_.batches_.push_back(encode_records(keystrokes.first(n)));
            }
            owner_.cv_.notify_all();
            return {n, n < keystrokes.size() ? REFUSED : "", refusal};
        }

      private:
        RecordingSink& owner_;
        std::size_t limit_;
    };

    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<Batch> batches_;
    std::optional<Refusal::Why> refusal_;
    char32_t untypable_ = 0;
    std::optional<std::size_t> fail_after_;
    std::optional<Refusal::Why> fail_why_;
    std::optional<std::pair<std::size_t, Refusal::Why>> refuse_after_;
};
