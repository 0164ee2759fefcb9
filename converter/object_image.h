#pragma once

#include <cstdint>

#include "converter/converter_state.h"

namespace converter {

// Obtains LowHalf and HighHalf and fills both with FFh; "Nema dovoljno memorije!" when either
// cannot be had.
void PrepareImage(ConverterState& state);

// Writes `value` at `address` of ObjImage and raises LastAddress to the address when it is higher.
void StoreByte(ConverterState& state, std::uint16_t address, std::uint8_t value);

}  // namespace converter
