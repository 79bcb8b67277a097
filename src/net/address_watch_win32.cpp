// Windows tells of an address change through NotifyAddrChange.
#include "net/address_notice_win32.h"
#include "net/address_watch.h"

namespace net {

namespace {

// Blocks on two events, one set by a stop request and one by the system's address notice. open()
// has to succeed before wait(), which uses both.
class Notified final : public AddressWatch {
  public:
    bool open() {
        return (stopped_.h = CreateEventW(nullptr, TRUE, FALSE, nullptr)) && notice_.arm();
    }

    News wait(std::chrono::milliseconds at_most, std::stop_token stop) override {
        if (stop.stop_requested()) return News::stopped;
        // Cleared before the callback is registered: a stop requested since the check above runs
        // the callback at once, and a later reset would wipe its signal.
        ResetEvent(stopped_.h);
        std::stop_callback wake(stop, [this] { SetEvent(stopped_.h); });
        HANDLE events[2] = {stopped_.h, notice_.event()};
        const DWORD woke =
            WaitForMultipleObjects(2, events, FALSE, static_cast<DWORD>(at_most.count()));
        // With both events set the wait returns the lower index, so a stop wins over a change.
        if (woke == WAIT_OBJECT_0 || stop.stop_requested()) return News::stopped;
        if (woke == WAIT_TIMEOUT) return News::quiet;
        if (woke != WAIT_OBJECT_0 + 1) return News::failed;
        // Not armed again: the caller's timer still comes.
        (void)notice_.arm();
        return News::changed;
    }

  private:
    Handle stopped_;
    AddressNotice notice_;
};

}  // namespace

std::unique_ptr<AddressWatch> AddressWatch::open() {
    auto watch = std::make_unique<Notified>();
    // A partly opened watch is destroyed here, closing the event it did create.
    if (!watch->open()) return nullptr;
    return watch;
}

}  // namespace net
