// The receiver's own lock on one copy per computer, beside the port: a name
// that only receivers take, which the system frees when its holder ends,
// however it ends. The port alone cannot tell a copy from any program whose
// connection happens to use it as its local end.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "base/result.h"

// Exactly one owner; the destructor gives the name back on every path.
class MachineLock {
  public:
    using Native = std::intptr_t;
    static constexpr Native NONE = -1;

    MachineLock() = default;
    explicit MachineLock(Native handle) : handle_(handle) {}
    MachineLock(MachineLock&& other) noexcept : handle_(std::exchange(other.handle_, NONE)) {}
    MachineLock& operator=(MachineLock&& other) noexcept {
        if (this != &other) {
            release();
            handle_ = std::exchange(other.handle_, NONE);
        }
        return *this;
    }
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;
    ~MachineLock() { release(); }

    bool held() const { return handle_ != NONE; }
    void release();

  private:
    Native handle_ = NONE;
};

struct MachineLockFailure {
    bool held_by_another = false;  // else the system failed, with `os_error`
    int os_error = 0;
};

// Takes the lock called `name` (plain ASCII) for this computer: an abstract
// Unix socket on Linux, a mutex in the global namespace on Windows.
Result<MachineLock, MachineLockFailure> take_machine_lock(std::string_view name);
