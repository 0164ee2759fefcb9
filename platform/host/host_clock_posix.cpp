#include <sys/select.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "platform/host/host_clock.h"
#include "platform/host/interrupts_held_posix.h"
#include "platform/interrupt.h"

namespace platform {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// A signal ends a sleep at once; this only bounds the wait when the signal went to another thread.
constexpr std::int64_t kCheckEveryNs = 250'000'000;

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

// The flag is looked at with the interrupts held off, and they are let in only inside the sleep
// (pselect sets the mask and sleeps in one step). A Ctrl-C that comes just after the look thus
// still ends the sleep, instead of waiting out the rest of it.
void HostClock::WaitMicroseconds(std::uint32_t wait_us) {
  const std::int64_t deadline = NowNs() + static_cast<std::int64_t>(wait_us) * 1000;
  const InterruptsHeld held;
  for (;;) {
    ThrowIfInterrupted();
    const std::int64_t now = NowNs();
    if (now >= deadline) return;
    const timespec sleep = ToTimespec(std::min(deadline - now, kCheckEveryNs));
    ::pselect(0, nullptr, nullptr, nullptr, &sleep, held.before());
  }
}

std::string LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[32] = "?";
  if (::localtime_r(&now, &local) != nullptr) {
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  }
  return text;
}

}  // namespace platform
