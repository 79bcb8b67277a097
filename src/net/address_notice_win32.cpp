#include "net/address_notice_win32.h"

// After windows.h.
#include <iphlpapi.h>

namespace net {

namespace {
constexpr DWORD CANCEL_WAIT_MS = 2000;
}  // namespace

bool AddressNotice::arm() {
    if (!event_.h && !(event_.h = CreateEventW(nullptr, TRUE, FALSE, nullptr))) return false;
    disarm();
    ResetEvent(event_.h);
    overlapped_ = std::make_unique<OVERLAPPED>();
    overlapped_->hEvent = event_.h;
    HANDLE ignored = nullptr;
    armed_ = NotifyAddrChange(&ignored, overlapped_.get()) == ERROR_IO_PENDING;
    return armed_;
}

// A cancelled request still writes its status into its OVERLAPPED when it
// completes, so the OVERLAPPED goes only once its event says so; one that
// does not complete in time is left to the system rather than freed under it.
void AddressNotice::disarm() {
    if (!armed_) return;
    armed_ = false;
    if (CancelIPChangeNotify(overlapped_.get()) &&
        WaitForSingleObject(overlapped_->hEvent, CANCEL_WAIT_MS) != WAIT_OBJECT_0)
        (void)overlapped_.release();
}

}  // namespace net
