#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

struct CursorPosition {
  std::uint8_t row = 0;
  std::uint8_t column = 0;
  friend bool operator==(const CursorPosition&, const CursorPosition&) = default;
};

// The loader's screen, reached as DOS and the BIOS offer it. Text is code page 437 bytes;
// CR (0Dh) moves to column 0 and LF (0Ah) one row down, as on the DOS console.
//
// No call throws: a screen that cannot be written (a closed terminal) drops what it is given.
class Console {
 public:
  virtual ~Console() = default;
  // DOS 09h Display String (the text without its '$' terminator).
  virtual void DisplayString(std::string_view text) = 0;
  // DOS 02h Character Output.
  virtual void CharacterOutput(std::uint8_t character) = 0;
  // DOS 40h Write File or Device to handle 1.
  virtual void WriteStandardOutput(std::string_view bytes) = 0;
  // INT 10h 0Fh Get Video Mode: only the active page is used.
  virtual std::uint8_t ActivePage() = 0;
  // INT 10h 03h Read Cursor Position.
  virtual CursorPosition ReadCursor(std::uint8_t page) = 0;
  // INT 10h 02h Set Cursor Position.
  virtual void SetCursor(std::uint8_t page, CursorPosition position) = 0;
};

}  // namespace platform
