#pragma once

// What a run put on one COM port's line, read back from its KOVA_TRACE file.

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// The bytes written to the transmitter holding register of the port at `base` (3F8h is COM1)
// while its divisor latch was off, in order: the bytes on the line.
inline std::vector<std::uint8_t> TransmittedBytes(std::string_view trace, unsigned base = 0x3F8) {
  std::vector<std::uint8_t> bytes;
  bool divisor_latch = false;
  std::istringstream lines{std::string(trace)};
  std::string line;
  while (std::getline(lines, line)) {
    unsigned address = 0, value = 0;
    if (std::sscanf(line.c_str(), "out %x %x", &address, &value) != 2) continue;
    if (address == base + 3) divisor_latch = (value & 0x80) != 0;
    if (address == base && !divisor_latch) bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

}  // namespace e2e
