#pragma once

#include <cstdint>

#include "converter/converter_state.h"

namespace converter {

// Record types of the object file that the walk tells apart.
inline constexpr std::uint8_t kModuleHeaderRecord = 0x02;
inline constexpr std::uint8_t kModuleEndRecord = 0x04;
inline constexpr std::uint8_t kContentRecord = 0x06;
// Tool command lines that one 8051 linker writes before the module header.
inline constexpr std::uint8_t kToolRecord = 0x70;

// Ends the run with the read-error message when the last read or positioning of the input failed.
void CheckRead(const ConverterState& state);

// Stores one data byte at CurrentAddress; the 64 KiB message when CurrentAddress is past FFFFh.
void PutDataByte(ConverterState& state, std::uint8_t value);

// Walks the records of the open input into ObjImage and closes the input: any 70h records, the
// module header, then every record up to the module end record, storing the content records and
// skipping the others by their length. Checksums are not verified.
void ReadObjectFile(ConverterState& state);

}  // namespace converter
