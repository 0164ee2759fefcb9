#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/io_bus.h"
#include "platform/run_end.h"

namespace platform {

// One log of I/O accesses and waits, in the trace's form: "out 03FB 83", "in 03FE 30",
// "wait 65536".
using EventLog = std::vector<std::string>;

// An I/O bus for tests: records every access, reads LSR as 60h (transmitter empty) and MSR as the
// test says, and collects what goes on the line (THR writes with the divisor latch off).
class FakeIoBus final : public platform::IoBus {
 public:
  explicit FakeIoBus(EventLog& log) : log_(log) {}

  void Out(std::uint16_t address, std::uint8_t value) override {
    log_.push_back(Format("out", address, value));
    const std::uint8_t reg = address & 0x0F;
    if (reg == 0x0B) divisor_latch_ = (value & 0x80) != 0;
    if (reg == 0x08 && !divisor_latch_) {
      line_.push_back(value);
      if (on_line_byte) on_line_byte(line_.size());
    }
  }

  std::uint8_t In(std::uint16_t address) override {
    const std::uint8_t reg = address & 0x0F;
    std::uint8_t value = 0xFF;
    if (reg == 0x0D) value = NextLineStatus();
    if (reg == 0x0E && !modem_status.empty()) {
      value = modem_status[std::min(msr_reads_++, modem_status.size() - 1)];
    }
    log_.push_back(Format("in", address, value));
    return value;
  }

  const std::vector<std::uint8_t>& line() const { return line_; }

  // MSR values for the successive reads; the last one repeats. DSR and CTS on by default.
  std::vector<std::uint8_t> modem_status{0x30};
  // LSR reads with THRE clear before each one that shows it set (to see the sender wait).
  int busy_reads_before_empty = 0;
  // Called after each byte that goes on the line, with the count so far: a test throws from it to
  // cut the line.
  std::function<void(std::size_t)> on_line_byte;

 private:
  static std::string Format(const char* what, std::uint16_t address, std::uint8_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%s %04X %02X", what, address, value);
    return text;
  }

  std::uint8_t NextLineStatus() {
    if (busy_count_ < busy_reads_before_empty) {
      ++busy_count_;
      return 0x00;
    }
    busy_count_ = 0;
    return 0x60;
  }

  EventLog& log_;
  bool divisor_latch_ = false;
  std::vector<std::uint8_t> line_;
  std::size_t msr_reads_ = 0;
  int busy_count_ = 0;
};

// A clock whose waits go into the same log as the bus accesses and return at once.
class LoggingClock final : public platform::Clock {
 public:
  explicit LoggingClock(EventLog& log) : log_(log) {}
  void WaitMicroseconds(std::uint32_t wait_us) override {
    log_.push_back("wait " + std::to_string(wait_us));
    if (interrupt_at_wait && ++waits_ == interrupt_at_wait) throw platform::Interrupted{};
  }
  // The n-th wait (1-based) throws Interrupted, as a Ctrl-C during it would; 0 = never.
  int interrupt_at_wait = 0;

 private:
  EventLog& log_;
  int waits_ = 0;
};

}  // namespace platform
