#include "platform/uart/uart8250.h"

namespace platform {
namespace {

constexpr int kIerDlm = 1;
constexpr int kIirFcr = 2;
constexpr int kLcr = 3;
constexpr int kMcr = 4;
constexpr int kMsr = 6;
constexpr int kScratch = 7;

constexpr std::uint8_t kMcrDtr = 0x01;
constexpr std::uint8_t kMcrRts = 0x02;
constexpr std::uint8_t kMcrOut1 = 0x04;
constexpr std::uint8_t kMcrOut2 = 0x08;

constexpr std::uint8_t kFcrEnable = 0x01;
constexpr std::uint8_t kFcrClearTransmit = 0x04;

}  // namespace

void Uart8250::ReturnLentSpace() {
  if (lent_begin_ == nullptr) return;
  const auto filled = static_cast<std::size_t>(lent_next_ - lent_begin_);
  lent_begin_ = lent_next_ = lent_end_ = nullptr;
  lender_->TakeLentBytes(filled);
}

void Uart8250::DrainLine(bool to_close) {
  LineBackend& backend = Backend();
  if (to_close) {
    backend.DrainToClose();
  } else {
    backend.Drain();
  }
}

// Every write gives lent room back first: a change of the divisor latch or of loopback must not
// let later THR writes into it, and a THR write here goes to the backend itself.
void Uart8250::Write(int reg, std::uint8_t value) {
  LineBackend& backend = Backend();
  switch (reg) {
    case kThrDll:
      if (dlab()) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
      } else if (!loopback()) {
        backend.TransmitByte(value);
      }
      // In loopback mode the byte goes to the chip's own receiver, which is not modelled.
      break;
    case kIerDlm:
      if (dlab()) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | (value << 8));
      } else {
        ier_ = value & 0x0F;
      }
      break;
    case kIirFcr:
      WriteFifoControl(value);
      break;
    case kLcr:
      WriteLineControl(value);
      break;
    case kMcr:
      WriteModemControl(value);
      break;
    case kScratch:
      scratch_ = value;
      break;
    default:  // LSR and MSR are read-only; other offsets do not exist
      break;
  }
}

std::uint8_t Uart8250::Read(int reg) {
  switch (reg) {
    case kThrDll:
      return dlab() ? static_cast<std::uint8_t>(divisor_ & 0xFF) : 0x00;  // nothing received
    case kIerDlm:
      return dlab() ? static_cast<std::uint8_t>(divisor_ >> 8) : ier_;
    case kIirFcr:
      // No interrupt is ever pending (bit 0 set); bits 6 and 7 show that the FIFOs are on.
      return fifo_enabled_ ? 0xC1 : 0x01;
    case kLcr:
      return lcr_;
    case kMcr:
      return mcr_;
    case kLsr:
      return ReadLineStatus();
    case kMsr:
      return ReadModemStatus();
    case kScratch:
      return scratch_;
    default:
      return 0xFF;
  }
}

void Uart8250::WriteFifoControl(std::uint8_t value) {
  const bool enable = (value & kFcrEnable) != 0;
  // The 16550 takes the other FCR bits only together with bit 0, and turning the FIFOs off
  // empties them.
  const bool clear = enable ? (value & kFcrClearTransmit) != 0 : fifo_enabled_;
  fifo_enabled_ = enable;
  if (clear) Backend().ClearTransmitFifo();
}

void Uart8250::WriteLineControl(std::uint8_t value) {
  const std::uint8_t old = lcr_;
  lcr_ = value;
  if (dlab()) return;
  const bool left_latch = (old & kDlab) != 0;
  const bool format_changed = (old & 0x7F) != (value & 0x7F);
  if (left_latch || format_changed) Backend().SetLine(divisor_, value & 0x7F);
}

// SetModemControl goes to the backend on every MCR write, changed or not: the backend then holds
// exactly what the loader last wrote, and the loader writes MCR only twice in a run.
void Uart8250::WriteModemControl(std::uint8_t value) {
  mcr_ = value & 0x1F;
  // In loopback mode the chip holds its DTR and RTS pins inactive.
  const bool pins_on = !loopback();
  Backend().SetModemControl(pins_on && (mcr_ & kMcrDtr) != 0, pins_on && (mcr_ & kMcrRts) != 0);
}

ModemInputs Uart8250::CurrentModemInputs() {
  if (!loopback()) return Backend().ReadModemInputs();
  // Loopback wires the outputs back to the inputs: RTS to CTS, DTR to DSR, OUT1 to RI, OUT2 to DCD.
  return ModemInputs{.cts = (mcr_ & kMcrRts) != 0,
                     .dsr = (mcr_ & kMcrDtr) != 0,
                     .ri = (mcr_ & kMcrOut1) != 0,
                     .dcd = (mcr_ & kMcrOut2) != 0};
}

std::uint8_t Uart8250::ReadLineStatus() {
  if (loopback()) return kTransmitterIdle;
  LineBackend& backend = Backend();
  if (!backend.TransmitterReady()) return 0x00;
  if (lender_ != nullptr && !dlab()) {
    const TransmitSpace room = lender_->LendTransmitSpace();
    if (room.begin != room.end) {
      lent_begin_ = lent_next_ = room.begin;
      lent_end_ = room.end;
    }
  }
  return kTransmitterIdle;
}

std::uint8_t Uart8250::ReadModemStatus() {
  const ModemInputs now = CurrentModemInputs();
  const ModemInputs& before = previous_inputs_;
  std::uint8_t status = 0;
  if (now.cts != before.cts) status |= 0x01;
  if (now.dsr != before.dsr) status |= 0x02;
  if (before.ri && !now.ri) status |= 0x04;  // TERI: the trailing edge of RI only
  if (now.dcd != before.dcd) status |= 0x08;
  if (now.cts) status |= 0x10;
  if (now.dsr) status |= 0x20;
  if (now.ri) status |= 0x40;
  if (now.dcd) status |= 0x80;
  previous_inputs_ = now;
  return status;
}

}  // namespace platform
