// Fuzz target: any bytes as the converter's object file.
#include <cstdio>
#include <cstdlib>

#include "fuzz/object_walk_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = converter::CheckObjectWalk({data, size});
  if (!broken.empty()) {
    std::fprintf(stderr, "broken promise of the converter:\n%s", broken.c_str());
    std::abort();
  }
  return 0;
}
