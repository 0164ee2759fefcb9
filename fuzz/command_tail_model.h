#pragma once

// A second reading of the loader's command tail, written from the option rules alone (tokens cut
// with string operations, the keywords as a list of words), against which the loader's parse is
// checked.

#include <optional>
#include <string>
#include <string_view>

#include "loader/error_exit.h"
#include "loader/run_settings.h"

namespace loader {

struct TailVerdict {
  std::optional<ErrorCode> error;  // the error that ends the parse, none when it completes
  RunSettings settings;            // what was set up to the error, from all-zero settings
  bool all_fill = false;
  // For errors 0 and 2, the word that the parse could not take, as a user reads it: from the '/'
  // of its option, or from the start of a token without one, up to the next space or '/'.
  std::string word;
  // For characters left after a keyword in its token: the option up to the end of its keyword.
  std::string keyword;
  // The tail's first token, whole, when it names a file.
  std::string name_token;
};

TailVerdict ModelCommandTail(std::string_view tail);

}  // namespace loader
