#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/std_output.h"

namespace converter {

// ObjImage is held as two halves of 32 KiB; bit 15 of an address picks the half.
inline constexpr std::size_t kHalfSize = 32768;
// Content data are read in pieces of at most this many bytes.
inline constexpr std::size_t kPieceSize = 32768;

// Obtains one half of ObjImage; nullptr when the memory cannot be had.
using HalfAllocator = std::function<std::unique_ptr<std::uint8_t[]>()>;

std::unique_ptr<std::uint8_t[]> AllocateHalf();

// Everything one run of the converter works on. A run uses a fresh state; nothing is global, so a
// test can run the converter as often as it likes in one process.
struct ConverterState {
  ConverterState(platform::FileSystem& file_system, platform::StdOutput& std_output)
      : files(file_system), out(std_output) {}

  platform::FileSystem& files;
  platform::StdOutput& out;
  HalfAllocator allocate_half = AllocateHalf;

  // ObjImage: LowHalf for 0000h to 7FFFh, HighHalf for 8000h to FFFFh.
  std::unique_ptr<std::uint8_t[]> LowHalf;
  std::unique_ptr<std::uint8_t[]> HighHalf;

  std::string InputName;
  std::string OutputName;

  // The input, open from its opening to the end of the record walk.
  std::optional<platform::FileHandle> input;
  std::uint64_t InputSize = 0;
  // Offset of the next byte that a read of the input delivers.
  std::uint64_t input_position = 0;
  // Whether the last read or positioning of the input failed; CheckRead looks at it.
  bool input_failed = false;

  std::uint32_t BytesProcessed = 0;
  std::uint32_t LastAddress = 0;
  // Reaches 10000h, one past the image, when a record runs over its end.
  std::uint32_t CurrentAddress = 0;
  std::vector<std::uint8_t> ReadBuffer = std::vector<std::uint8_t>(kPieceSize);
};

}  // namespace converter
