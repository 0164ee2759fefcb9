#pragma once

// POSIX only: SIGINT and SIGTERM held off around a look at the interrupt flag and the sleep that
// follows it, so that an interrupt that comes just after the look still ends the sleep.

#include <pthread.h>
#include <signal.h>

namespace platform {

// SIGINT and SIGTERM held off for the life of the object, as they were before it.
class InterruptsHeld {
 public:
  InterruptsHeld() {
    sigset_t interrupts;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &interrupts, &before_);
  }
  ~InterruptsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

  // The mask to sleep with (pselect, ppoll): the one from before, which lets the interrupts in.
  const sigset_t* before() const { return &before_; }

 private:
  sigset_t before_{};
};

}  // namespace platform
