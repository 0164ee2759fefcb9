// ravlin: converts an absolute Intel 8-bit object file into a flat binary image.
#include <csignal>
#include <string>
#include <vector>

#include "converter/run.h"
#include "platform/host/host_files.h"
#include "platform/host/host_output.h"

int main(int argc, char** argv) {
  // A reader that goes away early (ravlin ... | head) must not stop the conversion half-way; the
  // report lines it no longer takes are dropped.
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  const std::vector<std::string> args(argv + 1, argv + argc);
  platform::HostFileSystem files;
  platform::HostStdOutput out;
  return converter::RunConverter(args, files, out);
}
