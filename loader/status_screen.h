#pragma once

#include <cstdint>
#include <string>

#include "loader/loader_state.h"

namespace loader {

// Columns of the status fields, in line 2 of the status box and line 10 of the help box.
inline constexpr std::uint8_t kFileColumn = 8;
inline constexpr std::uint8_t kLenColumn = 50;
inline constexpr std::uint8_t kEpromColumn = 65;
inline constexpr std::uint8_t kComColumn = 76;
inline constexpr std::size_t kShownNameLength = 35;

inline constexpr std::uint8_t kFirstCellColumn = 2;
// While blocks go out the cursor waits outside the visible screen.
inline constexpr platform::CursorPosition kParkedCursor{127, 79};

// Progress bar characters (code page 437).
inline constexpr std::uint8_t kFileMark = 0xF0;
inline constexpr std::uint8_t kAllFillCell = 0xF2;
inline constexpr std::uint8_t kFilledCell = 0xDB;
inline constexpr std::uint8_t kAllFillCells = 64;

// The status box in code page 437: five lines of 79 columns, the "block=2K" variant for the
// 128 KiB type.
const std::string& StatusBox(bool two_kib_blocks);

// Prints the box for the run's type, records VideoPage and BoxEndPosition, writes the fields and
// puts the cursor back after the box.
void ShowStatusBox(Loader& loader);

// Writes file name, length, type and port digit into the cells of `row`.
void WriteStatusFields(Loader& loader, std::uint8_t row);

// Five columns right-aligned below 100000, every digit from there on.
void PrintDecimal(Loader& loader, std::uint32_t value);

// The number of cells an upload of the run's type and length ticks.
std::uint32_t MarkCount(std::uint8_t type, std::uint32_t file_length);

// The row of the progress cells: the line above the box's bottom border.
std::uint8_t ProgressRow(const Loader& loader);

void DrawProgressFrame(Loader& loader);
void DrawAllFillFrame(Loader& loader);
// Fills the next cell and parks the cursor.
void ProgressTick(Loader& loader);
// Ticks on every second block (a cell stands for 2 KiB).
void TickEverySecondBlock(Loader& loader);
void RestoreBoxCursor(Loader& loader);

}  // namespace loader
