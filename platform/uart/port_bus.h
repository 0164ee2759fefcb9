#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/io_bus.h"
#include "platform/uart/line_backend.h"
#include "platform/uart/uart8250.h"

namespace platform {

// The PC's I/O space as far as the loader reaches it: the eight UART registers of COM1 (3F8h),
// COM2 (2F8h), COM3 (3E8h) and COM4 (2E8h). Every other address, and a port with nothing
// attached, reads FFh and ignores writes, as an empty address does on a PC.
//
// What the calls may throw: Out and In what the port's UART and backend may throw (LinkFailed,
// Interrupted; see line_backend.h), DrainAll the same, CloseAll what a backend's Close throws.
class PortBus final : public IoBus {
 public:
  static constexpr int kPortCount = 4;

  // Makes the backend of a port at the port's first register access, so that a port the run never
  // touches opens nothing and reports nothing. It must not throw. A factory that gives no backend
  // (a device that cannot be reached) leaves the port unconnected: its UART answers, no modem
  // input is on (so the probe finds no emulator), the transmitter is always ready and every byte
  // is dropped.
  using BackendFactory = std::function<std::unique_ptr<LineBackend>()>;

  // Puts what `factory` makes behind COMn (1 to 4), replacing what was there. Throws
  // std::out_of_range for another number.
  void Attach(int com_number, BackendFactory factory);
  // The same with a backend that is already made.
  void Attach(int com_number, std::unique_ptr<LineBackend> backend);

  // Inline for the two accesses that the loader makes for every byte it sends, to the port it
  // accessed last, while that port's UART holds lent room (platform/uart/lent_room.h).
  void Out(std::uint16_t address, std::uint8_t value) override {
    if (address == last_thr_ && last_uart_->has_lent_room()) {
      last_uart_->PutIntoLentRoom(value);
      return;
    }
    OutAnyRegister(address, value);
  }
  std::uint8_t In(std::uint16_t address) override {
    if (address == last_lsr_ && last_uart_->has_lent_room()) return Uart8250::kTransmitterIdle;
    return InAnyRegister(address);
  }

  // Whether any register of COMn has been accessed (and so its backend made).
  bool accessed(int com_number) const;
  // Drain on every port that has been accessed; with `to_close`, DrainToClose: CloseAll follows.
  void DrainAll(bool to_close = false);
  // Close on every attached port, once; later accesses find nothing attached. The backends stay
  // alive until the bus is destroyed.
  void CloseAll();

  // The base address of COMn: 3F8h, 2F8h, 3E8h, 2E8h.
  static std::uint16_t BaseAddress(int com_number);

  // The four ports' addresses differ only in bits 8 and 4, so one mask tells whether an address
  // is a UART register at all, and those two bits give the port's slot: COM4 0, COM3 1, COM2 2,
  // COM1 3.
  static constexpr bool IsUartAddress(std::uint16_t address) {
    return (address & 0xFEE8) == 0x02E8;
  }
  static constexpr std::size_t Slot(std::uint16_t address) {
    return ((address >> 8) & 1u) | ((address >> 3) & 2u);
  }
  static constexpr std::size_t SlotOf(int com_number) {
    return static_cast<std::size_t>(kPortCount - com_number);
  }

 private:
  struct Port {
    BackendFactory factory;                // until the first access
    std::unique_ptr<LineBackend> backend;  // from the first access
    std::unique_ptr<Uart8250> uart;        // made at the first access; none after CloseAll
    bool accessed = false;
    bool closed = false;
  };

  static constexpr unsigned kNoPort = 0x10000;  // above every I/O address

  void OutAnyRegister(std::uint16_t address, std::uint8_t value);
  std::uint8_t InAnyRegister(std::uint16_t address);
  // The UART of the attached port that `address` falls in, which becomes the port accessed last;
  // null if none. At a port's first access it makes the backend and puts a UART in front of it.
  Uart8250* Find(std::uint16_t address);
  void ForgetLastPort() {
    last_base_ = last_lsr_ = last_thr_ = kNoPort;
    last_uart_ = nullptr;
  }
  Port& At(int com_number);
  const Port& At(int com_number) const;

  std::array<Port, kPortCount> ports_;  // by slot
  // The port accessed last: its base address, its LSR and THR addresses, and its UART.
  unsigned last_base_ = kNoPort;
  unsigned last_lsr_ = kNoPort;
  unsigned last_thr_ = kNoPort;
  Uart8250* last_uart_ = nullptr;
};

}  // namespace platform
