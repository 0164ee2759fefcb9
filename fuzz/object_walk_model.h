#pragma once

// A second, deliberately plain reading of the object file, written from the record format alone,
// against which the converter's own walk is checked: the whole file is in memory and walked with
// an index, with no file handles, pieces or seeks.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace converter {

struct WalkVerdict {
  // Empty when the file converts; else the message the run must end with.
  std::string message;
  std::vector<std::uint8_t> image;  // LastAddress + 1 bytes when the file converts
  std::uint32_t BytesProcessed = 0;
  std::uint32_t LastAddress = 0;
};

WalkVerdict ModelObjectWalk(std::span<const std::uint8_t> file);

}  // namespace converter
