#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/interrupt.h"

namespace platform {

// Threads that run calls one after another and then wait for the next, for as long as the
// process runs. None of them ever ends: a thread that ends while its process ends can hold the
// process's end up (under Wine the process is then killed). The workers are never destroyed, so
// nothing at the process's end waits for them or tears down what they use.
class CallWorkers {
 public:
  static CallWorkers& Shared() {
    static CallWorkers* const workers = new CallWorkers;
    return *workers;
  }

  // Starts a thread when none is free. Throws std::system_error when none can be started.
  void Run(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (tasks_.size() > free_) {
      try {
        std::thread([this] { Serve(); }).detach();
      } catch (...) {
        tasks_.pop_back();
        throw;
      }
      ++free_;
    }
    waiting_.notify_one();
  }

 private:
  CallWorkers() = default;

  [[noreturn]] void Serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      waiting_.wait(lock, [this] { return !tasks_.empty(); });
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      --free_;
      lock.unlock();
      task();
      task = nullptr;  // what the call held goes now, not at the next call
      lock.lock();
      ++free_;
    }
  }

  std::mutex mutex_;
  std::condition_variable waiting_;
  std::deque<std::function<void()>> tasks_;
  std::size_t free_ = 0;  // threads not running a task
};

// Runs `call` on a worker thread (CallWorkers) and waits for its result until `deadline`, looking
// at the interrupt flag every `slice` (then throws Interrupted). Empty when the deadline comes
// first: the worker, which owns `call` and its copies, then hands a result that comes later to
// `drop`. Throws std::system_error when no thread can be started.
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
  CallWorkers::Shared().Run([shared, call = std::move(call), drop = std::move(drop)] {
    Result result = call();
    std::unique_lock lock(shared->mutex);
    if (shared->abandoned) {
      lock.unlock();
      drop(result);
      return;
    }
    shared->result = std::move(result);
    shared->done.notify_one();
  });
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
