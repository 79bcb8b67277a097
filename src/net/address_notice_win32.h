// Windows' notice of an IPv4 address change (NotifyAddrChange), which fires
// once: armed again after each. Shared by the address label's watch and the
// firewall's (an address change stands for a network joined or left).
#pragma once

#include <winsock2.h>
// After the socket header.
#include <windows.h>

#include <memory>

namespace net {

// A handle closed on every path.
struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h) CloseHandle(h);
    }
};

class AddressNotice {
  public:
    AddressNotice() = default;
    ~AddressNotice() { disarm(); }
    AddressNotice(const AddressNotice&) = delete;
    AddressNotice& operator=(const AddressNotice&) = delete;

    // Watches again from now. False where the system will not tell.
    bool arm();
    // Set once an address changed after the last arm().
    HANDLE event() const { return event_.h; }

  private:
    // Ends the pending request.
    void disarm();

    Handle event_;
    std::unique_ptr<OVERLAPPED> overlapped_;  // of the pending request
    bool armed_ = false;
};

}  // namespace net
