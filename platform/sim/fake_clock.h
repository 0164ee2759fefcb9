#pragma once

#include <cstdint>
#include <vector>

#include "platform/clock.h"
#include "platform/interrupt.h"

namespace platform {

// A clock for tests: records every wait and returns at once. Like the host clock it throws
// platform::Interrupted when the interrupt flag is set, so an interrupted run can be tested
// in-process.
class FakeClock final : public Clock {
 public:
  void WaitMicroseconds(std::uint32_t wait_us) override {
    waits_.push_back(wait_us);
    total_us_ += wait_us;
    ThrowIfInterrupted();
  }

  const std::vector<std::uint32_t>& waits() const { return waits_; }
  std::uint64_t total_us() const { return total_us_; }

 private:
  std::vector<std::uint32_t> waits_;
  std::uint64_t total_us_ = 0;
};

}  // namespace platform
