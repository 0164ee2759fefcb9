#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/uart/lent_room.h"
#include "platform/uart/line_backend.h"

namespace platform {

// One thing the UART did to its line, other than sending a byte.
struct RecordedEvent {
  enum class Kind { kSetLine, kModemControl, kDrain, kClearTransmitFifo, kClose };
  Kind kind = Kind::kClose;
  std::size_t bytes_before = 0;   // how many bytes had been sent when it happened
  std::uint16_t divisor = 0;      // kSetLine
  std::uint8_t line_control = 0;  // kSetLine
  bool dtr = false;               // kModemControl
  bool rts = false;               // kModemControl
  friend bool operator==(const RecordedEvent&, const RecordedEvent&) = default;
};

// "SetLine 0001 03 @12", "ModemControl DTR=1 RTS=0 @0", "Drain @1030", ...
std::string ToString(const RecordedEvent& event);

// A line backend for tests: records everything the UART does and answers with the modem inputs
// and transmitter state that the test sets.
class RecordingBackend final : public LineBackend, public TransmitRoomLender {
 public:
  void SetLine(std::uint16_t divisor, std::uint8_t line_control) override;
  void SetModemControl(bool dtr, bool rts) override;
  ModemInputs ReadModemInputs() override;
  bool TransmitterReady() override;
  void TransmitByte(std::uint8_t value) override;
  TransmitSpace LendTransmitSpace() override;
  void TakeLentBytes(std::size_t filled) override;
  void ClearTransmitFifo() override;
  void Drain() override;
  void Close() override;

  // What the test makes the far side show.
  void set_modem_inputs(ModemInputs inputs) { inputs_ = inputs; }
  // The next `count` reads of the transmitter state answer "not ready".
  void set_busy_polls(int count) { busy_polls_ = count; }
  // From now on the UART is lent room for `size` bytes whenever it asks (0: none).
  void set_lent_room(std::size_t size) { lent_room_.assign(size, 0); }

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  const std::vector<RecordedEvent>& events() const { return events_; }
  // The byte count at each Drain, in order.
  std::vector<std::size_t> drains() const;
  // The events as ToString lines, for readable comparisons.
  std::vector<std::string> transcript() const;
  int modem_input_reads() const { return modem_input_reads_; }
  int transmitter_polls() const { return transmitter_polls_; }

 private:
  RecordedEvent Event(RecordedEvent::Kind kind) const;

  ModemInputs inputs_{};
  int busy_polls_ = 0;
  int modem_input_reads_ = 0;
  int transmitter_polls_ = 0;
  std::vector<std::uint8_t> bytes_;
  std::vector<RecordedEvent> events_;
  std::vector<std::uint8_t> lent_room_;
};

}  // namespace platform
