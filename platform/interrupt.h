#pragma once

#include <atomic>

#include "platform/run_end.h"

namespace platform {

// Set from the host's signal handlers (Ctrl-C, SIGTERM); every wait and every blocking send looks
// at it, so that a run stops at once instead of finishing an upload.
inline std::atomic<bool>& InterruptFlag() {
  static std::atomic<bool> flag{false};
  return flag;
}

inline bool InterruptRequested() { return InterruptFlag().load(std::memory_order_relaxed); }

inline void ThrowIfInterrupted() {
  if (InterruptRequested()) throw Interrupted{};
}

}  // namespace platform
