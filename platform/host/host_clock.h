#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace platform {

// Waits on the host's steady clock. A Ctrl-C or SIGTERM ends the wait at once
// (platform::Interrupted); so does the interrupt flag set before it.
class HostClock final : public Clock {
 public:
  void WaitMicroseconds(std::uint32_t wait_us) override;
};

// The local time as "2024-05-01 14:03:59".
std::string LocalTimeText();

}  // namespace platform
