#include "platform/host/host_clock.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/interrupt.h"

namespace platform {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kCheckEveryNs = 10'000'000;  // how often a wait looks at the interrupt flag

std::int64_t NowNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * kNanosPerSecond + now.tv_nsec;
}

timespec ToTimespec(std::int64_t ns) {
  timespec at{};
  at.tv_sec = static_cast<time_t>(ns / kNanosPerSecond);
  at.tv_nsec = static_cast<long>(ns % kNanosPerSecond);
  return at;
}

}  // namespace

void HostClock::WaitMicroseconds(std::uint32_t wait_us) {
  const std::int64_t deadline = NowNs() + static_cast<std::int64_t>(wait_us) * 1000;
  for (;;) {
    ThrowIfInterrupted();
    const std::int64_t now = NowNs();
    if (now >= deadline) return;
    // Sleeps to an absolute time, so that a signal arriving mid-sleep does not stretch the wait.
    const timespec until = ToTimespec(std::min(deadline, now + kCheckEveryNs));
    ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
  }
}

}  // namespace platform
