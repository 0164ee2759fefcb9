#pragma once

#include <string>
#include <vector>

#include "converter/converter_state.h"
#include "platform/files.h"
#include "platform/std_output.h"

namespace converter {

// One run of the converter on the program's arguments (without the program name); gives the exit
// status: 0 after the help and after a successful conversion, 1 after any failure. Empty arguments
// are ignored. No file is left open when it returns.
int RunConverter(const std::vector<std::string>& args, platform::FileSystem& files,
                 platform::StdOutput& out);

// The same on a state that the caller prepared (for instance with its own HalfAllocator).
int RunConverter(ConverterState& state, const std::vector<std::string>& args);

}  // namespace converter
