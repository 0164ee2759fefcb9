#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

struct ModemInputs {
  bool cts = false;
  bool dsr = false;
  bool ri = false;
  bool dcd = false;
};

// Room in a backend's own transmit buffer, lent to the UART: the bytes written to THR go straight
// into it, with no call per byte. Empty when the backend lends none.
struct TransmitSpace {
  std::uint8_t* begin = nullptr;
  std::uint8_t* end = nullptr;
};

// What sits on the far side of one simulated 8250/16550: the UART model owns the registers and
// tells its backend only what the chip would put on the wire, and asks it for the modem inputs.
class LineBackend {
 public:
  virtual ~LineBackend() = default;
  // The loader has left the divisor latch: the line is now `divisor` (1 = 115,200 baud) with the
  // format of `line_control` (LCR bits 0 to 6; 03h = 8 data bits, no parity, 1 stop bit).
  virtual void SetLine(std::uint16_t divisor, std::uint8_t line_control) = 0;
  // MCR was written: the modem-control outputs.
  virtual void SetModemControl(bool dtr, bool rts) = 0;
  virtual ModemInputs ReadModemInputs() = 0;
  // LSR bit 5 (THRE): whether the transmitter can take another byte now.
  virtual bool TransmitterReady() = 0;
  // THR was written with the divisor latch off.
  virtual void TransmitByte(std::uint8_t value) = 0;
  // FCR with bit 2: bytes not yet on the line are dropped.
  virtual void ClearTransmitFifo() = 0;
  // Called before every wait and at the end of the run: everything taken so far is put on the
  // line, and has arrived, before it returns.
  virtual void Drain() = 0;
  // The end of the run.
  virtual void Close() = 0;
  // Room for bytes that the backend takes without being asked again: its transmitter stays ready
  // for all of them. Asked only after TransmitterReady said ready. The backend leaves the room
  // alone until the UART gives it back through TakeLentBytes, which the UART does before any
  // other call on the backend.
  virtual TransmitSpace LendTransmitSpace() { return {}; }
  // The first `filled` bytes of the room last lent were written to THR, in order, after every
  // earlier call and before this one.
  virtual void TakeLentBytes(std::size_t filled) { static_cast<void>(filled); }
  // The backend that the UART is to call: this one, or the one it stands in for. Asked once, at
  // the port's first register access, so that no call per byte goes through a stand-in.
  virtual LineBackend& Resolve() { return *this; }
};

}  // namespace platform
