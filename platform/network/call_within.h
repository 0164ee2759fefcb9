#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/interrupt.h"

namespace platform {

// Runs `call` on a detached thread and waits for its result until `deadline`, looking at the
// interrupt flag every `slice` (then throws Interrupted). Empty when the deadline comes first: the
// thread, which owns `call` and its copies, then hands a result that comes later to `drop`.
// Throws std::system_error when no thread can be started.
template <typename Result>
std::optional<Result> CallWithin(std::function<Result()> call, std::function<void(Result&)> drop,
                                 std::chrono::steady_clock::time_point deadline,
                                 std::chrono::milliseconds slice = std::chrono::milliseconds(50)) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result> result;
    bool abandoned = false;
  };
  const auto shared = std::make_shared<Shared>();
  std::thread([shared, call = std::move(call), drop = std::move(drop)] {
    Result result = call();
    std::unique_lock lock(shared->mutex);
    if (shared->abandoned) {
      lock.unlock();
      drop(result);
      return;
    }
    shared->result = std::move(result);
    shared->done.notify_one();
  }).detach();
  std::unique_lock lock(shared->mutex);
  while (!shared->result) {
    const auto now = std::chrono::steady_clock::now();
    if (InterruptRequested() || now >= deadline) {
      shared->abandoned = true;
      ThrowIfInterrupted();
      return std::nullopt;
    }
    shared->done.wait_until(lock, std::min(deadline, now + slice));
  }
  return std::move(shared->result);
}

}  // namespace platform
