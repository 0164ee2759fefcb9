#pragma once

#include <string_view>

namespace platform {

// A program's standard output as plain text. Lines end with '\n'; the host implementation writes
// the host's own line end.
//
// Write does not throw: what the host refuses (a closed pipe) is dropped.
class StdOutput {
 public:
  virtual ~StdOutput() = default;
  virtual void Write(std::string_view text) = 0;
};

}  // namespace platform
