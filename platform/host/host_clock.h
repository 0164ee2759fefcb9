#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace platform {

// Waits on the host's steady clock. The wait looks at the interrupt flag at least every 10 ms and
// at its end, so that a Ctrl-C ends it at once (platform::Interrupted).
class HostClock final : public Clock {
 public:
  void WaitMicroseconds(std::uint32_t wait_us) override;
};

}  // namespace platform
