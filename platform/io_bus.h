#pragma once

#include <cstdint>

namespace platform {

// One-byte I/O port access, as the loader's routines reach a PC's UART registers.
//
// Out and In may throw LinkFailed (run_end.h) when the serial link behind a port fails, with the
// reason for the user, and Interrupted when the user interrupts a send that waits for the line.
// Nothing else is thrown; an address with nothing behind it reads FFh.
class IoBus {
 public:
  virtual ~IoBus() = default;
  virtual void Out(std::uint16_t address, std::uint8_t value) = 0;
  virtual std::uint8_t In(std::uint16_t address) = 0;
};

}  // namespace platform
