#pragma once

#include <string>
#include <string_view>

#include "loader/loader_state.h"

namespace loader {

// One line on the diagnostics channel for a file operation that failed: the tool, the file as the
// host opens it, what failed (empty for a file that could not be opened or made at
// all) and the host's reason for the last call that failed.
//   kova: fw.bin: No such file or directory
//   kova: kova.set: cannot replace it: Permission denied
inline void ReportFileFailure(Loader& loader, std::string_view name, std::string_view what,
                              const std::string& reason) {
  std::string line = "kova: ";
  line += name.empty() ? std::string("(no file name)")
                       : loader.platform.files.HostName(std::string(name));
  line += ": ";
  if (!what.empty()) {
    line += what;
    line += ": ";
  }
  line += reason.empty() ? std::string("unknown error") : reason;
  line += '\n';
  loader.platform.diagnostics.Write(line);
}

}  // namespace loader
