#include "platform/network/rfc2217_connect.h"

#include <algorithm>

#include "platform/interrupt.h"
#include "platform/run_end.h"
#include "platform/serial/serial_line_format.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long one wait lasts before the interrupt flag and the time-out are looked at.
constexpr milliseconds kWaitSlice{50};

struct Attempt {
  SocketCalls::Socket socket;
  Clock::time_point started;
};

class Attempts {
 public:
  explicit Attempts(SocketCalls& calls) : calls_(calls) {}
  ~Attempts() {
    for (const Attempt& attempt : pending_) calls_.Close(attempt.socket);
  }
  Attempts(const Attempts&) = delete;
  Attempts& operator=(const Attempts&) = delete;

  std::vector<Attempt>& pending() { return pending_; }
  std::vector<SocketCalls::Socket> Sockets() const {
    std::vector<SocketCalls::Socket> sockets;
    for (const Attempt& attempt : pending_) sockets.push_back(attempt.socket);
    return sockets;
  }
  // Takes an attempt out of the list: it is no longer closed here.
  Attempt Take(SocketCalls::Socket socket) {
    const auto found = std::find_if(pending_.begin(), pending_.end(),
                                    [socket](const Attempt& a) { return a.socket == socket; });
    const Attempt attempt = *found;
    pending_.erase(found);
    return attempt;
  }

 private:
  SocketCalls& calls_;
  std::vector<Attempt> pending_;
};

}  // namespace

NetworkConnectResult ConnectFirstAnswering(SocketCalls& calls, std::size_t count,
                                           Clock::time_point deadline, milliseconds timeout) {
  Attempts attempts(calls);
  std::size_t next = 0;
  Clock::time_point next_start = Clock::now();
  std::string failure = "host not found";
  bool failed = false;  // some attempt failed with a reason of its own
  for (;;) {
    ThrowIfInterrupted();  // the pending sockets are closed on the way out
    Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    if (next < count && (now >= next_start || attempts.pending().empty())) {
      const Clock::time_point started = now;
      const SocketCalls::Started start = calls.Start(next++);
      next_start = now + kNextAttemptDelay;
      if (!start.socket) {
        failure = start.failure;
        failed = true;
        next_start = now;
        continue;
      }
      if (start.connected) {
        return {calls.Adopt(*start.socket), {}, Clock::now() - started};
      }
      attempts.pending().push_back({*start.socket, started});
      continue;
    }
    if (attempts.pending().empty()) break;  // every address has failed
    Clock::time_point until = deadline;
    if (next < count) until = std::min(until, next_start);
    const auto wait =
        std::clamp(std::chrono::ceil<milliseconds>(until - now), milliseconds(0), kWaitSlice);
    for (const SocketCalls::Socket socket : calls.WaitAny(attempts.Sockets(), wait)) {
      const Attempt attempt = attempts.Take(socket);
      const std::optional<std::string> outcome = calls.Outcome(socket);
      now = Clock::now();
      if (!outcome) return {calls.Adopt(socket), {}, now - attempt.started};
      calls.Close(socket);
      failure = *outcome;
      failed = true;
      next_start = now;  // the next address need not wait for this one
    }
  }
  if (!attempts.pending().empty() || (!failed && count > 0)) {
    failure = "no answer within " + DurationText(timeout);
  }
  return {nullptr, failure};
}

}  // namespace platform
