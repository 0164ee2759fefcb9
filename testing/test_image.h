#pragma once

// The image the end-to-end tests upload.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace e2e {

// `length` bytes with every byte value among them, the Telnet IAC (FFh) and CR included, in an
// order that does not repeat every 256 bytes.
inline std::vector<std::uint8_t> TestImage(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = std::uint8_t((i * 31 + i / 251) & 0xFF);
  return bytes;
}

}  // namespace e2e
