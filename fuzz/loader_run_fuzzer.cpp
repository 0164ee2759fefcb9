// Fuzz target: the loader's whole run from any settings file, command tail and small image file.
#include <cstdio>
#include <cstdlib>

#include "fuzz/loader_run_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = loader::CheckLoaderRun({data, size});
  if (!broken.empty()) {
    std::fprintf(stderr, "broken promise of the loader's run:\n%s", broken.c_str());
    std::abort();
  }
  return 0;
}
