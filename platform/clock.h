#pragma once

#include <cstdint>

namespace platform {

// The BIOS wait service: blocks for the given number of microseconds.
//
// WaitMicroseconds throws Interrupted (run_end.h) when the user interrupts the run before or during
// the wait, and, where the wait first lets the serial line finish what was sent, LinkFailed when
// that line fails.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual void WaitMicroseconds(std::uint32_t wait_us) = 0;
};

}  // namespace platform
