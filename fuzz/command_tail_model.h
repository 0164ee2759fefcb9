#pragma once

// A second reading of the loader's command tail, written from the option rules alone (tokens cut
// with string operations, the keywords as a list of words), against which the loader's parse is
// checked.

#include <optional>
#include <string_view>

#include "loader/error_exit.h"
#include "loader/run_settings.h"

namespace loader {

struct TailVerdict {
  std::optional<ErrorCode> error;  // the error that ends the parse, none when it completes
  RunSettings settings;            // what was set up to the error, from all-zero settings
  bool all_fill = false;
};

TailVerdict ModelCommandTail(std::string_view tail);

}  // namespace loader
