// Fuzz target: any bytes as the loader's command tail.
#include <cstdio>
#include <cstdlib>

#include "fuzz/command_line_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = loader::CheckCommandLine({data, size});
  if (!broken.empty()) {
    std::fprintf(stderr, "broken promise of the loader's parse:\n%s", broken.c_str());
    std::abort();
  }
  return 0;
}
