#include "platform/uart/trace.h"

#include <cstdio>

namespace platform {
namespace {

void WriteAccess(std::ostream& trace, const char* direction, std::uint16_t address,
                 std::uint8_t value) {
  char line[24];
  const int length = std::snprintf(line, sizeof line, "%s %04X %02X\n", direction,
                                   static_cast<unsigned>(address), static_cast<unsigned>(value));
  trace.write(line, length);
}

}  // namespace

// The write is traced before it reaches the port, so that an access that fails (a link that
// broke) still shows as the last line.
void TracingBus::Out(std::uint16_t address, std::uint8_t value) {
  WriteAccess(trace_, "out", address, value);
  inner_.Out(address, value);
}

std::uint8_t TracingBus::In(std::uint16_t address) {
  const std::uint8_t value = inner_.In(address);
  WriteAccess(trace_, "in", address, value);
  return value;
}

void TracingClock::WaitMicroseconds(std::uint32_t wait_us) {
  trace_ << "wait " << wait_us << '\n';
  inner_.WaitMicroseconds(wait_us);
}

}  // namespace platform
