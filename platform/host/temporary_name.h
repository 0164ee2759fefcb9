#pragma once

#include <string>

namespace platform {

// How many fresh names the host file layers try before they give up on a temporary file.
inline constexpr int kTemporaryAttempts = 100;

// A fresh name for a temporary file in `directory` (empty, or ending in its separator) beside the
// file `base`: "DIR.BASE.0123456789abcdef.tmp". A long base is cut so that the name stays within
// the hosts' limit for one name.
std::string TemporaryNameBeside(const std::string& directory, const std::string& base);

}  // namespace platform
