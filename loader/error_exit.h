#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "loader/loader_state.h"

namespace loader {

// The loader's numbered errors.
enum class ErrorCode : std::uint8_t {
  kIllegalParameter = 0,
  kMultipleEpromDefinition = 1,
  kSyntaxError = 2,
  kMultipleSerialPortDefinition = 3,
  kMultipleCommands = 4,
  kFileTooLong = 5,
  kEmulatorNotConnected = 6,
  kSerialPortNotDefined = 7,
  kFileNameNotDefined = 8,
  kCommandAndFileName = 9,
};

// The message of an error, without its line end.
std::string_view ErrorMessage(ErrorCode code);

// The help box in code page 437: 11 lines of 79 columns, CR LF between them, none after the last.
// Its line 10 holds the cells of the status fields.
const std::string& HelpBox();

// The help display: the help box, the status fields in its line 10, the cursor after the box (or
// after the image file's message when the file cannot be measured, which goes below the box).
void ShowHelp(Loader& loader);

// Reports an error (the message, then the help display with the run's settings completed from the
// saved ones) and ends the run with exit status 1.
[[noreturn]] void ErrorExit(Loader& loader, ErrorCode code);

}  // namespace loader
