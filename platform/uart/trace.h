#pragma once

#include <cstdint>
#include <ostream>

#include "platform/clock.h"
#include "platform/io_bus.h"

namespace platform {

// KOVA_TRACE: every I/O access and every wait of a run, one line each, in the order they happen:
//   out 03FB 83     (a write: the address in four upper-case hex digits, the value in two)
//   in 03FE 30      (a read, with the value it returned)
//   wait 65536      (a wait, in decimal microseconds)
class TracingBus final : public IoBus {
 public:
  TracingBus(IoBus& inner, std::ostream& trace) : inner_(inner), trace_(trace) {}
  void Out(std::uint16_t address, std::uint8_t value) override;
  std::uint8_t In(std::uint16_t address) override;

 private:
  IoBus& inner_;
  std::ostream& trace_;
};

class TracingClock final : public Clock {
 public:
  TracingClock(Clock& inner, std::ostream& trace) : inner_(inner), trace_(trace) {}
  // The line is written before the wait, so an interrupted wait still shows in the trace.
  void WaitMicroseconds(std::uint32_t wait_us) override;

 private:
  Clock& inner_;
  std::ostream& trace_;
};

}  // namespace platform
