// Fuzz target: any bytes as what an RFC 2217 server sends the client.
#include <cstdio>
#include <cstdlib>

#include "fuzz/rfc2217_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = platform::CheckRfc2217Stream({data, size});
  if (!broken.empty()) {
    std::fprintf(stderr, "broken promise of the RFC 2217 client:\n%s", broken.c_str());
    std::abort();
  }
  return 0;
}
