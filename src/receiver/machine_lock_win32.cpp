// The lock as a named mutex owned by the receiver's main thread. In the
// "Global\" namespace, not the session's: one copy per computer, as the port
// is per computer, so a copy in another user's session (fast user switching,
// a remote desktop session) counts too. A mutex needs no privilege there
// (only file mappings and links do). Owned rather than merely existing: a copy
// that just looked at it and is about to show its refusal keeps no one out,
// and one that ended without a word leaves it abandoned, which counts as free.
#include <windows.h>

#include <string>

#include "receiver/machine_lock.h"

namespace {
HANDLE handle_of(MachineLock::Native h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

void MachineLock::release() {
    if (const Native h = std::exchange(handle_, NONE); h != NONE) {
        ReleaseMutex(handle_of(h));
        CloseHandle(handle_of(h));
    }
}

Result<MachineLock, MachineLockFailure> take_machine_lock(std::string_view name) {
    std::wstring full = L"Global\\";
    for (const char c : name) full += static_cast<wchar_t>(static_cast<unsigned char>(c));
    HANDLE h = CreateMutexW(nullptr, FALSE, full.c_str());
    if (!h) {
        const DWORD e = GetLastError();
        // Another user's copy made it, with the default rights of its maker.
        return fail(MachineLockFailure{e == ERROR_ACCESS_DENIED, static_cast<int>(e)});
    }
    const DWORD waited = WaitForSingleObject(h, 0);
    // WAIT_ABANDONED: its owner ended without giving it back.
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
        return MachineLock(reinterpret_cast<MachineLock::Native>(h));
    const DWORD e = waited == WAIT_FAILED ? GetLastError() : 0;
    CloseHandle(h);  // not ours to release: another copy owns it
    return fail(MachineLockFailure{waited == WAIT_TIMEOUT, static_cast<int>(e)});
}
