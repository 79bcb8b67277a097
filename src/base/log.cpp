#include "base/log.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

namespace logline {

namespace {

using SystemClock = std::chrono::system_clock;

struct Line {
    SystemClock::time_point at;
    std::string text;
};

// "HH:MM:SS.mmm text\n". Only the writer thread formats, so std::localtime's
// shared buffer is used by one thread alone (nothing else here calls it).
std::string formatted(const Line& line) {
    using namespace std::chrono;
    const std::time_t seconds = SystemClock::to_time_t(line.at);
    const auto ms = duration_cast<milliseconds>(line.at.time_since_epoch()).count() % 1000;
    static std::time_t last_second = -1;
    static std::tm local{};
    // It looks the time zone up each time: only when the second changes.
    if (seconds != last_second) {
        local = *std::localtime(&seconds);
        last_second = seconds;
    }
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(ms));
    std::string out = stamp;
    out.append(line.text);
    out += '\n';
    return out;
}

std::string dropped_text(std::size_t dropped) {
    return std::to_string(dropped) + " log lines dropped: the error stream did not take them";
}

void write_all(std::string_view out) {
    while (!out.empty()) {
        const auto n = ::write(2, out.data(), static_cast<unsigned>(out.size()));
        if (n <= 0) return;  // no stream, or it is gone: the lines are dropped
        out.remove_prefix(static_cast<std::size_t>(n));
    }
}

class Log {
  public:
    Log() : writer_([this](std::stop_token stop) { run(stop); }) {}

    void push(std::string_view text) {
        Line line{SystemClock::now(), std::string(text)};
        {
            std::lock_guard lock(m_);
            if (closed_) return;
            if (queued_bytes_ + line.text.size() > QUEUE_BYTES) {
                ++dropped_;
                return;
            }
            queued_bytes_ += line.text.size();
            queue_.push_back(std::move(line));
        }
        more_.notify_one();
    }

    // Queued even past the cap, after the count of lines dropped so far: the
    // count tells of lines that came before it.
    void push_last(std::string_view text) {
        {
            std::lock_guard lock(m_);
            if (closed_) return;
            const auto now = SystemClock::now();
            if (dropped_) queue_.push_back({now, dropped_text(std::exchange(dropped_, 0))});
            queue_.push_back({now, std::string(text)});
            queued_bytes_ += text.size();
            closed_ = true;
        }
        more_.notify_one();
    }

    bool drain(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_);
        return written_.wait_for(lock, limit,
                                 [&] { return queue_.empty() && !dropped_ && !writing_; });
    }

  private:
    void run(std::stop_token stop) {
        for (;;) {
            std::deque<Line> batch;
            std::size_t dropped = 0;
            {
                std::unique_lock lock(m_);
                if (!more_.wait(lock, stop, [&] { return !queue_.empty() || dropped_; })) return;
                batch.swap(queue_);
                queued_bytes_ = 0;
                dropped = dropped_;
                dropped_ = 0;
                writing_ = true;
            }
            std::string out;
            for (const Line& line : batch) out += formatted(line);
            if (dropped) out += formatted({SystemClock::now(), dropped_text(dropped)});
            // May block for as long as nobody reads the stream: only this
            // thread waits, and lines meanwhile queue up or are counted. No
            // stdio here: a write blocked while it held the stream's lock
            // would hold up exit, which takes that lock to flush.
            write_all(out);
            {
                std::lock_guard lock(m_);
                writing_ = false;
            }
            written_.notify_all();
        }
    }

    std::mutex m_;
    std::condition_variable_any more_;
    std::condition_variable_any written_;
    std::deque<Line> queue_;
    std::size_t queued_bytes_ = 0, dropped_ = 0;
    bool writing_ = false;
    bool closed_ = false;  // the last line is queued: later ones are dropped, uncounted
    std::jthread writer_;
};

// Made at the first line and never destroyed: exit must not wait for a writer
// that a stream nobody reads holds in its write; the process ends it.
Log& log() {
    static Log* const the_log = new Log;
    return *the_log;
}

}  // namespace

void write(std::string_view text) { log().push(text); }

bool drain(std::chrono::milliseconds limit) { return log().drain(limit); }

bool write_last(std::string_view text, std::chrono::milliseconds limit) {
    log().push_last(text);
    return log().drain(limit);
}

}  // namespace logline
