#pragma once

// Runs the converter in-process on an in-memory disk, for tests.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "converter/run.h"
#include "converter/testing/object_writer.h"
#include "platform/sim/sim_files.h"
#include "platform/sim/string_output.h"

namespace converter::testing {

struct RunResult {
  int exit_status = -1;
  std::string output;
  std::string diagnostics;  // what went to stderr
};

inline RunResult RunOn(platform::FileSystem& files, const std::vector<std::string>& args) {
  platform::StringOutput out;
  platform::StringOutput diagnostics;
  RunResult result;
  result.exit_status = RunConverter(args, files, out, diagnostics);
  result.output = out.text();
  result.diagnostics = diagnostics.text();
  return result;
}

// What FatalError writes for `message`.
inline std::string FatalText(const std::string& message) { return "\n" + message + "\n\n"; }

inline bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A flat image of `size` bytes, FFh except for the given pieces.
inline Bytes FlatImage(std::size_t size, const std::vector<std::pair<std::size_t, Bytes>>& pieces) {
  Bytes image(size, 0xFF);
  for (const auto& [address, bytes] : pieces) {
    for (std::size_t i = 0; i < bytes.size(); ++i) image.at(address + i) = bytes[i];
  }
  return image;
}

}  // namespace converter::testing
