#pragma once

#include <string>
#include <string_view>

#include "platform/std_output.h"

namespace platform {

// Standard output kept in memory, for tests.
class StringOutput final : public StdOutput {
 public:
  void Write(std::string_view text) override { text_.append(text); }

  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
};

}  // namespace platform
