#pragma once

#include <cstdint>

#include "platform/uart/line_backend.h"

namespace platform {

// One 8250/16450/16550 UART: the eight registers at offsets 0 to 7 of a COM port's base address.
// The model keeps the registers and tells its line backend only what the chip would put on the
// wire. There is no receiver: the loader never reads one.
class Uart8250 {
 public:
  explicit Uart8250(LineBackend& backend) : backend_(backend) {}

  // `reg` is the offset from the base address, 0 to 7; other values are ignored (reads give FFh).
  void Write(int reg, std::uint8_t value);
  std::uint8_t Read(int reg);

  std::uint16_t divisor() const { return divisor_; }
  std::uint8_t line_control() const { return lcr_; }
  std::uint8_t modem_control() const { return mcr_; }

 private:
  static constexpr std::uint8_t kDlab = 0x80;
  static constexpr std::uint8_t kLoopback = 0x10;

  bool dlab() const { return (lcr_ & kDlab) != 0; }
  bool loopback() const { return (mcr_ & kLoopback) != 0; }
  void WriteFifoControl(std::uint8_t value);
  void WriteLineControl(std::uint8_t value);
  void WriteModemControl(std::uint8_t value);
  std::uint8_t ReadLineStatus();
  std::uint8_t ReadModemStatus();
  ModemInputs CurrentModemInputs();

  LineBackend& backend_;
  std::uint16_t divisor_ = 0;  // undefined on a real chip after power-up
  std::uint8_t ier_ = 0;
  bool fifo_enabled_ = false;
  std::uint8_t lcr_ = 0;
  std::uint8_t mcr_ = 0;
  std::uint8_t scratch_ = 0;
  // The modem inputs at the previous MSR read, for the delta bits. All off at power-up, so a line
  // that is already on shows its delta at the first read, as after the line came up.
  ModemInputs previous_inputs_{};
};

}  // namespace platform
