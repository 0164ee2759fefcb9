#pragma once

#include <string>

namespace platform {

// Thrown to end a run from anywhere inside a tool's routines; main maps it to the exit status, and
// a test that runs a tool in-process catches it and looks at the screen, the files and the line.
struct RunEnded {
  int exit_status = 0;
};

// Exit status of a run that a user interrupted (Ctrl-C, SIGTERM).
inline constexpr int kInterruptedExitStatus = 130;

// Thrown by the platform when the user interrupts the run; waits and sends check for it.
struct Interrupted {};

// Thrown by a port device when the serial link fails while sending (device gone, write error,
// nothing taken for too long). `reason` is the host's reason, for stderr.
struct LinkFailed {
  std::string reason;
};

}  // namespace platform
