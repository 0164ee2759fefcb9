#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/host/host_clock.h"
#include "platform/host/win32.h"
#include "platform/interrupt.h"

namespace platform {

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kCheckEvery{10};  // how often a wait looks at the flag

}  // namespace

void HostClock::WaitMicroseconds(std::uint32_t wait_us) {
  const SteadyClock::time_point deadline = SteadyClock::now() + std::chrono::microseconds(wait_us);
  for (;;) {
    ThrowIfInterrupted();
    const SteadyClock::time_point now = SteadyClock::now();
    if (now >= deadline) return;
    // Sleep rounds to the system tick; the deadline, not the sleeps, decides the end.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    ::Sleep(static_cast<DWORD>(std::min(left, kCheckEvery).count()));
  }
}

std::string LocalTimeText() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond);
  return text;
}

}  // namespace platform
