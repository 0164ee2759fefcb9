#pragma once

// The loader's screen as the lines of its final text, and the few fixed lines that the fuzz checks
// look for in it.

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen/screen_model.h"

namespace loader {

inline constexpr std::string_view kImageMissingMessage = "Error reading file: file does not exist";

// A top border in UTF-8: corners and joints at the given columns of a box 79 columns wide.
inline std::string TopBorder(std::initializer_list<int> joints) {
  std::string line = "┌";
  for (int column = 1; column < 78; ++column) {
    line += std::find(joints.begin(), joints.end(), column) != joints.end() ? "┬" : "─";
  }
  return line + "┐";
}

inline const std::string& HelpBoxTop() {
  static const std::string top = TopBorder({73});
  return top;
}

inline const std::string& StatusBoxTop() {
  static const std::string top = TopBorder({43, 56, 71});
  return top;
}

inline std::vector<std::string> ScreenLines(const platform::ScreenModel& screen) {
  std::vector<std::string> lines;
  const std::string text = screen.FinalText();
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// Whether some line from `first` on begins with `text`.
inline bool HasLineStartingWith(const std::vector<std::string>& lines, std::size_t first,
                                std::string_view text) {
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (std::string_view(lines[i]).starts_with(text)) return true;
  }
  return false;
}

// A box whose top line is lines[top]: its fields line, `fields_row` lines further down, begins with
// `file_cell`, and its bottom border follows `bottom_row` lines below the top, whatever the name
// holds.
inline bool BoxIsWhole(const std::vector<std::string>& lines, std::size_t top,
                       std::size_t fields_row, std::size_t bottom_row, std::string_view file_cell) {
  return lines.size() > top + bottom_row &&
         std::string_view(lines[top + fields_row]).starts_with(file_cell) &&
         std::string_view(lines[top + bottom_row]).starts_with("└");
}

inline bool HelpBoxIsWhole(const std::vector<std::string>& lines, std::size_t top,
                           std::string_view file_cell) {
  return lines.size() > top && lines[top] == HelpBoxTop() &&
         BoxIsWhole(lines, top, 9, 10, file_cell);
}

// ErrorExit's display: the message, the help box under it with the run's file cell (or any) and,
// when the image file is missing, its message below the box.
inline bool ShowsErrorExit(const std::vector<std::string>& lines, std::string_view message,
                           std::string_view below_box, std::string_view file_cell = "│ File: ") {
  if (lines.empty() || lines[0] != message || !HelpBoxIsWhole(lines, 1, file_cell)) return false;
  return below_box.empty() || HasLineStartingWith(lines, 12, below_box);
}

}  // namespace loader
