#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen/screen_model.h"

namespace platform {

// Mirrors a ScreenModel onto a terminal that starts with its cursor on the row where the output
// begins. Cells go out as UTF-8 glyphs; the cursor is moved relative to where the terminal cursor
// is known to stand (CR, CUU, CUD, CUF, CUB), and line feeds extend the output downward, since
// CUD stops at the bottom of the terminal instead of scrolling. While the model's cursor is parked
// the terminal cursor is hidden and stays where the last cell left it.
//
// Output is collected and handed to the writer at each cursor set, after each string, and at
// Finish, so a progress tick (set cursor, one character, park) is one write.
class TerminalRenderer final : public ScreenObserver {
 public:
  // Takes the bytes for the terminal; must not throw and may drop them on a write error.
  using Writer = std::function<void(std::string_view bytes)>;

  explicit TerminalRenderer(Writer writer);

  void CellWritten(int line, int column, std::uint8_t character) override;
  void CursorMoved(int line, int column, CursorMoveCause cause) override;
  void CursorParked() override;
  void CursorUnparked(int line, int column) override;

  // Leaves the terminal as a shell expects it: cursor shown, at column 0 of the line below the
  // last line that holds text, where the DOS prompt would follow. Also paints the model's cells
  // back over the two cells at the cursor, where the terminal echoes a ^C (as does the first text
  // after the cursor was hidden). Idempotent; later
  // changes of the model are no longer shown.
  void Finish();

 private:
  static constexpr int kUnknownColumn = -1;

  void MoveTo(int line, int column);
  void MoveToColumn(int column);
  void AppendMove(int count, char direction);
  // Paints the two cells at the terminal cursor again, over a ^C that the terminal echoed there.
  void RepaintEchoCells();
  void PaintCell(int line, int column, std::uint8_t character);
  void ShowCursor();
  void HideCursor();
  void Flush();
  std::uint8_t CellAt(int line, int column) const;
  int LastTextLine() const;

  Writer writer_;
  std::string pending_;
  std::vector<std::array<std::uint8_t, ScreenModel::kColumns>> cells_;  // what the terminal shows
  int line_ = 0;                 // where the terminal cursor stands
  int column_ = kUnknownColumn;  // unknown at the start and after a cell in the last column
  int lowest_line_ = 0;          // the lowest line the terminal has reached
  bool cursor_shown_ = true;
  bool finished_ = false;
};

}  // namespace platform
