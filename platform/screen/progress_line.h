#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

namespace platform {

// One line of upload progress on a terminal, for when the status box cannot show its bar there:
// "kova: block 12 of 32", redrawn in place (CR, the text, erase to the end of the line) and
// erased again at the end, so that what follows starts on a clean line.
class ProgressLine {
 public:
  using Writer = std::function<void(std::string_view bytes)>;

  explicit ProgressLine(Writer writer) : writer_(std::move(writer)) {}

  void Show(std::uint32_t sent, std::uint32_t total);
  // Only when the line shows something.
  void Erase();

 private:
  Writer writer_;
  bool shown_ = false;
};

}  // namespace platform
