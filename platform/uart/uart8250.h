#pragma once

#include <cstdint>

#include "platform/uart/lent_room.h"
#include "platform/uart/line_backend.h"

namespace platform {

// One 8250/16450/16550 UART: the eight registers at offsets 0 to 7 of a COM port's base address.
// The model keeps the registers and tells its line backend only what the chip would put on the
// wire. There is no receiver: the loader never reads one.
//
// A backend that lends room (platform/uart/lent_room.h, where the rules are) gets its bytes
// written straight into that room while the line is plain; the UART asks for the lender once,
// here.
//
// What the calls may throw: what the backend's calls may throw (LinkFailed, Interrupted).
class Uart8250 {
 public:
  explicit Uart8250(LineBackend& backend)
      : backend_(backend), lender_(dynamic_cast<TransmitRoomLender*>(&backend)) {}
  ~Uart8250() = default;
  Uart8250(const Uart8250&) = delete;
  Uart8250& operator=(const Uart8250&) = delete;

  // `reg` is the offset from the base address, 0 to 7; other values are ignored (reads give FFh).
  void Write(int reg, std::uint8_t value);
  std::uint8_t Read(int reg);

  // The two accesses the loader makes for every byte sent, while room is lent: an LSR read shows
  // the transmitter ready, and a THR write puts the byte into the room. The bus takes this path
  // without a call; Read and Write give the same answers the long way.
  static constexpr int kThrDll = 0;
  static constexpr int kLsr = 5;
  static constexpr std::uint8_t kTransmitterIdle = 0x60;  // THRE and TEMT
  bool has_lent_room() const { return lent_next_ != lent_end_; }
  void PutIntoLentRoom(std::uint8_t value) { *lent_next_++ = value; }

  // The bytes written into lent room go to the backend now.
  void ReturnLentSpace();
  // Drain (or DrainToClose) on the backend, after the bytes in lent room.
  void DrainLine(bool to_close = false);

  std::uint16_t divisor() const { return divisor_; }
  std::uint8_t line_control() const { return lcr_; }
  std::uint8_t modem_control() const { return mcr_; }

 private:
  static constexpr std::uint8_t kDlab = 0x80;
  static constexpr std::uint8_t kLoopback = 0x10;

  bool dlab() const { return (lcr_ & kDlab) != 0; }
  bool loopback() const { return (mcr_ & kLoopback) != 0; }
  // The backend, with no room lent to the UART any more.
  LineBackend& Backend() {
    ReturnLentSpace();
    return backend_;
  }
  void WriteFifoControl(std::uint8_t value);
  void WriteLineControl(std::uint8_t value);
  void WriteModemControl(std::uint8_t value);
  std::uint8_t ReadLineStatus();
  std::uint8_t ReadModemStatus();
  ModemInputs CurrentModemInputs();

  LineBackend& backend_;
  TransmitRoomLender* lender_;  // null when the backend lends no room
  std::uint16_t divisor_ = 0;   // undefined on a real chip after power-up
  std::uint8_t ier_ = 0;
  bool fifo_enabled_ = false;
  std::uint8_t lcr_ = 0;
  std::uint8_t mcr_ = 0;
  std::uint8_t scratch_ = 0;
  // The modem inputs at the previous MSR read, for the delta bits. All off at power-up, so a line
  // that is already on shows its delta at the first read, as after the line came up.
  ModemInputs previous_inputs_{};
  // Room lent by the backend: filled from lent_begin_ up to lent_next_. All null when none is.
  std::uint8_t* lent_begin_ = nullptr;
  std::uint8_t* lent_next_ = nullptr;
  std::uint8_t* lent_end_ = nullptr;
};

}  // namespace platform
