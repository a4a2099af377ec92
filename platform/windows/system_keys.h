// platform/windows: which key releases are a system key's.
#pragma once

#include <bitset>
#include <cstdint>

namespace bf {

// Windows reports a key's release as a system key's (WM_SYSKEYUP) only
// while Alt is held and nothing else has come since Alt went down: where
// Alt is let go first, as from Alt+F4 with Alt released before F4, both
// releases come as plain keys' (WM_KEYUP), though both keys went down as
// system keys. Followed through the messages of a window, a key that went
// down as a system key comes up as one, whichever order the keys are let go
// in.
class SystemKeys {
 public:
  static constexpr uint32_t kKeyDown = 0x0100;     // WM_KEYDOWN
  static constexpr uint32_t kKeyUp = 0x0101;       // WM_KEYUP
  static constexpr uint32_t kSysKeyDown = 0x0104;  // WM_SYSKEYDOWN
  static constexpr uint32_t kSysKeyUp = 0x0105;    // WM_SYSKEYUP

  // The message as the window is to see it; `key` is the virtual key
  // (wParam).
  uint32_t Seen(uint32_t message, uintptr_t key) {
    const size_t k = key & 0xFF;
    switch (message) {
      case kSysKeyDown:
        down_.set(k);
        return message;
      case kKeyDown:
        down_.reset(k);
        return message;
      case kKeyUp:
      case kSysKeyUp: {
        const bool system = down_.test(k);
        down_.reset(k);
        return system ? kSysKeyUp : message;
      }
      default:
        return message;
    }
  }

 private:
  std::bitset<256> down_;  // the keys down that went down as system keys
};

}  // namespace bf
