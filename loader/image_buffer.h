#pragma once

#include <array>
#include <cstdint>

namespace loader {

inline constexpr std::uint32_t kBankSize = 65536;
using Bank = std::array<std::uint8_t, kBankSize>;

// The 128 KiB image store: image byte k is LowBank[k] below 64 KiB, else HighBank[k - 65536].
// All 00h at the start of a run.
struct ImageBuffer {
  Bank LowBank{};
  Bank HighBank{};
};

}  // namespace loader
