#pragma once

#include <string>
#include <string_view>

#include "loader/loader_state.h"

namespace loader {

// The diagnostics line of a file operation that failed (platform::FileFailureLine), for the file
// `name` as the loader formed it.
inline void ReportFileFailure(Loader& loader, const std::string& name, std::string_view what) {
  loader.platform.diagnostics.Write(
      platform::FileFailureLine("kova", loader.platform.files, name, what));
}

}  // namespace loader
