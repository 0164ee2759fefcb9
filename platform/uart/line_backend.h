#pragma once

#include <cstdint>

namespace platform {

struct ModemInputs {
  bool cts = false;
  bool dsr = false;
  bool ri = false;
  bool dcd = false;
};

// What sits on the far side of one simulated 8250/16550: the UART model owns the registers and
// tells its backend only what the chip would put on the wire, and asks it for the modem inputs.
// A backend may also lend the UART room for the bytes it sends (platform/uart/lent_room.h).
//
// What the calls may throw: every call but ReadModemInputs and Close may throw LinkFailed (the
// link failed; the reason is for the user) and Interrupted (the user asked to stop), both from
// platform/run_end.h. ReadModemInputs reports its own problems and reads the lines off instead.
// Close may throw LinkFailed when what the run sent could not be kept (the built-in emulator's
// memory file could not be saved); the bus closes every other port all the same and passes the
// first failure on.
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
  // The drain at the end of the run, just before Close: nothing is sent after it. A backend whose
  // close itself shows that everything has arrived may begin the close here.
  virtual void DrainToClose() { Drain(); }
  // The end of the run.
  virtual void Close() = 0;
};

}  // namespace platform
