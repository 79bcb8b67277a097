// The keyboard layout of a thread, asked through the system's own tables
// (VkKeyScanExW, MapVirtualKeyExW, ToUnicodeEx), as real_keys.h needs it.
#pragma once

#include <windows.h>

#include "keyboard/records/real_keys.h"

class Win32Layout final : public realkeys::KeyLayout {
  public:
    // `caps_lock`: the lock's state now; a key that cannot give its character
    // under it counts as none.
    Win32Layout(HKL layout, bool caps_lock) : layout_(layout), caps_lock_(caps_lock) {}
    std::optional<realkeys::LayoutKey> key_for(char32_t c) const override;

  private:
    HKL layout_;
    bool caps_lock_;
};
