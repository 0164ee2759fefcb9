#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Room in a backend's own transmit buffer, lent to the UART. Empty when the backend lends none.
struct TransmitSpace {
  std::uint8_t* begin = nullptr;
  std::uint8_t* end = nullptr;
};

// The fast path of the bytes sent: a line backend that also implements this interface lets the
// UART write THR straight into its buffer, with no call per byte. The UART asks for it once, when
// it is put in front of its backend; a backend without it gets every byte through TransmitByte.
//
// The contract, which the UART (platform/uart/uart8250.h) and the bus's inline path
// (platform/uart/port_bus.h) keep:
// * Room is asked for only while the line is plain (divisor latch off, no loopback), at an LSR read
//   for which TransmitterReady has just said ready. The backend's transmitter counts as ready for
//   every byte of the room: the LSR reads of the port show THRE with no call on the backend.
// * The bytes written to THR fill the room from its start, in order.
// * Before any other call on the backend, before any other register access of the port (so before
//   a change of the divisor latch, of loopback, of the FIFO or of MCR), before a drain and before
//   the close, the UART hands the room back through TakeLentBytes. The backend therefore sees the
//   same bytes among the same calls as if they had come one at a time through TransmitByte.
// * The backend leaves the room alone until it is handed back.
class TransmitRoomLender {
 public:
  virtual ~TransmitRoomLender() = default;
  // Room for bytes that the backend takes without being asked again (empty: none now).
  virtual TransmitSpace LendTransmitSpace() = 0;
  // The first `filled` bytes of the room last lent were written to THR, after every earlier call
  // and before this one. May throw what TransmitByte may throw.
  virtual void TakeLentBytes(std::size_t filled) = 0;
};

}  // namespace platform
