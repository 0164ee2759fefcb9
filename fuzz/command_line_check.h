#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace loader {

// Parses `tail` as the loader's command tail and checks it against ModelCommandTail: the same
// error or none, the same settings and all fill; a name of at most 80 bytes that fills FileName
// only as far as NameLength, with nothing after it. Then the run's own parse on a fresh loader with
// an empty disk: it returns with nothing on the screen, or ends with exit status 1, the error's
// message, the help box and the message of the missing image file. Gives what was broken, or an
// empty string.
std::string CheckCommandLine(std::span<const std::uint8_t> tail);

}  // namespace loader
