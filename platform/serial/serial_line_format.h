#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

enum class Parity { kNone, kOdd, kEven };

// A line as a host serial device takes it: rate and character format.
struct SerialLineFormat {
  std::uint32_t baud = 0;
  int data_bits = 8;
  Parity parity = Parity::kNone;
  int stop_bits = 1;
  friend bool operator==(const SerialLineFormat&, const SerialLineFormat&) = default;
};

// The UART's divisor and LCR as a host line, or why a host device cannot take them: the chip's
// 1.8432 MHz clock divided by 16 gives 115,200 baud at divisor 1. Settings that a host device
// cannot reproduce exactly (a fractional rate, 1.5 stop bits, stick parity, a break) are refused
// rather than replaced by the nearest line.
struct SerialLineDecoding {
  std::optional<SerialLineFormat> format;
  std::string problem;  // set when `format` is empty
};
SerialLineDecoding DecodeLineSettings(std::uint16_t divisor, std::uint8_t line_control);

// "115,200 baud 8N1"
std::string DescribeLineFormat(const SerialLineFormat& format);

// "5 s", or "250 ms" for a time that is not whole seconds: for messages.
std::string DurationText(std::chrono::milliseconds duration);

}  // namespace platform
