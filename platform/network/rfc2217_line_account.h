#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/serial/serial_line_format.h"

namespace platform {

// The remote line's time as this side counts it: a byte written at `now` leaves the remote UART
// one character time (start bit, data bits, parity, stop bits at the set rate) after the bytes
// before it, or after `now` if the line had run empty. The server reports no drain, so this
// account is what tells when the bytes sent have left.
class LineTimeAccount {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LineTimeAccount(const SerialLineFormat& format) { SetFormat(format); }

  void SetFormat(const SerialLineFormat& format);
  void Add(std::size_t bytes, Clock::time_point now);
  // Nothing is left on the line (its remote buffer was purged).
  void Clear() {
    busy_until_ = {};
    held_.reset();
  }
  // The remote line stands still from `now` (the server has suspended the data) until Release:
  // what was left on it is left on it then.
  void Hold(Clock::time_point now);
  void Release(Clock::time_point now);

  Clock::duration Remaining(Clock::time_point now) const;
  // The bytes still ahead of the line, rounded up.
  std::size_t Queued(Clock::time_point now) const;
  // How many more bytes keep no more than `window` ahead of the line.
  std::size_t Room(std::size_t window, Clock::time_point now) const;
  // How long until `bytes` more fit within `window` (zero when they fit now).
  Clock::duration UntilRoom(std::size_t bytes, std::size_t window, Clock::time_point now) const;
  // Bytes the line carries in `duration`, at least one.
  std::size_t BytesIn(Clock::duration duration) const;

 private:
  std::chrono::nanoseconds character_time_{};
  Clock::time_point busy_until_{};
  std::optional<Clock::duration> held_;  // what was left when the line was held
};

}  // namespace platform
