#pragma once

#include <cstdint>

namespace platform {

// The BIOS wait service: blocks for the given number of microseconds.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual void WaitMicroseconds(std::uint32_t wait_us) = 0;
};

}  // namespace platform
