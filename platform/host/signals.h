#pragma once

namespace platform {

// Installs the SIGINT and SIGTERM handlers, which only set platform::InterruptFlag() (no restart of
// interrupted calls, so that a blocked call returns and the flag is seen), and ignores SIGPIPE, so
// that a closed pipe or pseudo-terminal is a write error instead of the end of the program.
void InstallInterruptHandlers();

// On Windows the console control handler stands for them: Ctrl-C and Ctrl-Break count as SIGINT,
// the closing of the console window, logoff and shutdown as SIGTERM.

// The signal that interrupted the run (SIGINT or SIGTERM), 0 if none came.
int InterruptSignal();

}  // namespace platform
