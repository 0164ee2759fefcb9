#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

namespace platform {

// Steady time as the line pacing sees it, in nanoseconds.
class LineTime {
 public:
  virtual ~LineTime() = default;
  virtual std::int64_t NowNs() = 0;
  // Returns at `deadline_ns` or later. Throws platform::Interrupted when the user interrupts.
  virtual void SleepUntilNs(std::int64_t deadline_ns) = 0;
};

// The host's steady clock; sleeps in slices that look at the interrupt flag.
LineTime& SteadyLineTime();

// A byte in the transmitter, and whether the line was set so that the far side can frame it.
struct LineByte {
  std::uint8_t value = 0;
  bool framed = true;
};

// The timing of a 16550's transmitter: a FIFO of 16 bytes feeding the line, each byte taking 10
// bit times (start, 8 data, stop) at 115,200 baud divided by the divisor. Each byte's moment of
// arrival is an absolute deadline counted from the start of the burst, so the time of a long
// upload does not drift however late the host wakes up.
class TransmitPacer {
 public:
  static constexpr std::size_t kFifoDepth = 16;

  explicit TransmitPacer(LineTime& time) : time_(time) {}

  // The divisor for the bytes pushed from now on (0 is taken as 1).
  void SetDivisor(std::uint16_t divisor) { divisor_ = divisor == 0 ? 1 : divisor; }

  // Hands every byte that has fully gone out by now to `arrived`, in order.
  void Collect(const std::function<void(LineByte)>& arrived);
  // Whether the FIFO can take a byte (after Collect).
  bool HasRoom() const { return queue_.size() < kFifoDepth; }
  // Puts a byte into the FIFO; the caller has checked HasRoom.
  void Push(LineByte byte);
  // Sleeps until half of a full FIFO has gone out: one wake-up per eight bytes, with eight bytes
  // still queued to cover a late wake-up.
  void SleepUntilRoom();
  // Sleeps until the last byte has gone out.
  void SleepUntilEmpty();
  // FCR bit 2: drops the bytes that have not started; the one being shifted out finishes.
  void DropNotStarted();
  // Hands every queued byte to `arrived` at once (the end of the run: the chip would still send
  // what it holds).
  void Flush(const std::function<void(LineByte)>& arrived);

  std::size_t queued() const { return queue_.size(); }
  // When the last queued byte will have gone out, or the last one did.
  std::int64_t line_free_at_ns() const { return line_free_at_ns_; }

  // The line time of `units` byte times at divisor 1: units x 10 bits / 115,200 baud, in ns.
  static std::int64_t ByteTimesNs(std::int64_t units) { return units * 781250 / 9; }

 private:
  struct Entry {
    LineByte byte;
    std::int64_t start_ns;
    std::int64_t done_ns;
  };

  LineTime& time_;
  std::uint16_t divisor_ = 1;
  std::deque<Entry> queue_;
  std::int64_t burst_start_ns_ = 0;
  std::int64_t burst_units_ = 0;  // byte times (times the divisor) since the burst began
  std::int64_t line_free_at_ns_ = 0;
};

}  // namespace platform
