#pragma once

#include <cstdint>

#include "loader/loader_state.h"

namespace loader {

// Command bytes; each goes on the line followed by its ones' complement.
inline constexpr std::uint8_t kResetPulse = 0x01;
inline constexpr std::uint8_t kHoldReset = 0x02;
inline constexpr std::uint8_t kStartLoad = 0x03;
inline constexpr std::uint8_t kEndLoad = 0x04;
inline constexpr std::uint8_t kReleaseReset = 0x05;
inline constexpr std::uint8_t kDevice128KiB = 0x06;
inline constexpr std::uint8_t kDevice64KiB = 0x07;  // also: the second 64 KiB of a 128 KiB load
inline constexpr std::uint8_t kClearMemory = 0x08;
inline constexpr std::uint8_t kMask128KiB = 0x40;

// The number of 1 KiB blocks that carry `length` bytes, rounded up.
std::uint32_t BlockCount(std::uint32_t length);

// Sends the single command of options R, D, E and F; exit status 0, or ErrorExit (7).
int RunCommand(Loader& loader);

// The upload of the image under the status box, then the settings save. The exit status: 0, or 1
// when the image cannot be read or the settings cannot be saved.
int UploadImage(Loader& loader);

}  // namespace loader
