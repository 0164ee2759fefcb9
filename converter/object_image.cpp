#include "converter/object_image.h"

#include <algorithm>
#include <new>

#include "converter/report.h"

namespace converter {

std::unique_ptr<std::uint8_t[]> AllocateHalf() {
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[kHalfSize]);
}

void PrepareImage(ConverterState& state) {
  state.LowHalf = state.allocate_half();
  if (state.LowHalf) state.HighHalf = state.allocate_half();
  if (!state.LowHalf || !state.HighHalf) FatalError(state.out, kNoMemory);
  std::fill_n(state.LowHalf.get(), kHalfSize, std::uint8_t{0xFF});
  std::fill_n(state.HighHalf.get(), kHalfSize, std::uint8_t{0xFF});
}

void StoreByte(ConverterState& state, std::uint16_t address, std::uint8_t value) {
  if (address > 0x7FFF) {
    state.HighHalf[address & 0x7FFF] = value;
  } else {
    state.LowHalf[address] = value;
  }
  if (address > state.LastAddress) state.LastAddress = address;
}

}  // namespace converter
