#pragma once

#include <cstdint>

namespace platform {

// One-byte I/O port access, as the loader's routines reach a PC's UART registers.
class IoBus {
 public:
  virtual ~IoBus() = default;
  virtual void Out(std::uint16_t address, std::uint8_t value) = 0;
  virtual std::uint8_t In(std::uint16_t address) = 0;
};

}  // namespace platform
