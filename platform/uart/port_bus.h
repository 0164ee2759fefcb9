#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/io_bus.h"
#include "platform/uart/line_backend.h"
#include "platform/uart/uart8250.h"

namespace platform {

// The PC's I/O space as far as the loader reaches it: the eight UART registers of COM1 (3F8h),
// COM2 (2F8h), COM3 (3E8h) and COM4 (2E8h). Every other address, and a port with nothing
// attached, reads FFh and ignores writes, as an empty address does on a PC.
class PortBus final : public IoBus {
 public:
  static constexpr int kPortCount = 4;

  // Puts `backend` behind COMn (1 to 4), replacing what was there. Throws std::out_of_range for
  // another number.
  void Attach(int com_number, std::unique_ptr<LineBackend> backend);

  void Out(std::uint16_t address, std::uint8_t value) override;
  std::uint8_t In(std::uint16_t address) override;

  // Whether any register of COMn has been accessed.
  bool accessed(int com_number) const;
  // Drain on every port that has been accessed.
  void DrainAll();
  // Close on every attached port, once; later accesses find nothing attached. The backends stay
  // alive until the bus is destroyed.
  void CloseAll();

  // The base address of COMn: 3F8h, 2F8h, 3E8h, 2E8h.
  static std::uint16_t BaseAddress(int com_number);

 private:
  struct Port {
    std::unique_ptr<LineBackend> backend;
    std::unique_ptr<Uart8250> uart;  // none when nothing is attached, or after CloseAll
    bool accessed = false;
  };

  // The attached port that `address` falls in, with the register offset; null if none.
  Port* Find(std::uint16_t address, int& reg);
  Port& At(int com_number);
  const Port& At(int com_number) const;

  std::array<Port, kPortCount> ports_;
};

}  // namespace platform
