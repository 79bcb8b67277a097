// Tells when this computer's addresses, links or routes may have changed (a
// cable plugged in, another Wi-Fi, a new lease), so that the address shown
// is worked out again then rather than on a timer alone.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

namespace net {

class AddressWatch {
  public:
    // Nothing where the system cannot tell.
    static std::unique_ptr<AddressWatch> open();
    virtual ~AddressWatch() = default;

    enum class News { changed, quiet, stopped, failed };
    // Until the system says something changed, `at_most` has passed, a Stop,
    // or the watch failed (it tells nothing more then).
    virtual News wait(std::chrono::milliseconds at_most, std::stop_token stop) = 0;
};

}  // namespace net
