// State shared between the window thread and the listener threads. Each cell has
// its own lock, held for exactly one copy or one replacement of the whole value;
// copies of a handle refer to the same cell (the reference count is atomic).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>

template <typename T>
class SharedCell {
  public:
    explicit SharedCell(T initial) : cell_(std::make_shared<Cell>(std::move(initial))) {}

    T read() const {
        std::lock_guard lock(cell_->mutex);
        return cell_->value;
    }
    // The caller forms the new value first; only the swap happens under the lock,
    // and the old value is freed after it is released.
    void write(T value) const {
        (void)write_if([] { return true; }, std::move(value));
    }

    // Replaces the value only if `allowed()` holds, checked under the same lock,
    // so that a writer that checks a condition cannot be overtaken between the
    // check and the write. `allowed` must be quick and take no lock (an atomic).
    template <typename Check>
    bool write_if(Check allowed, T value) const {
        bool written = false;
        {
            std::lock_guard lock(cell_->mutex);
            if (allowed()) {
                std::swap(cell_->value, value);
                written = true;
            }
        }
        return written;
    }

    // Replaces the value only if `allowed(current value)` holds, under the same
    // lock: for a writer whose news holds only while the value is still what
    // it saw. `allowed` must be quick and take no lock.
    template <typename Check>
    bool replace_if(Check allowed, T value) const {
        bool written = false;
        {
            std::lock_guard lock(cell_->mutex);
            if (allowed(std::as_const(cell_->value))) {
                std::swap(cell_->value, value);
                written = true;
            }
        }
        return written;
    }

  private:
    struct Cell {
        explicit Cell(T v) : value(std::move(v)) {}
        std::mutex mutex;
        T value;
    };
    std::shared_ptr<Cell> cell_;
};

using SharedFlag = SharedCell<bool>;
