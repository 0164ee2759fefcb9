#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/network/rfc2217_connection.h"

namespace platform {

// The socket calls of one host that the connection loop needs, over the addresses of one lookup.
// A socket is the host's handle as an integer.
class SocketCalls {
 public:
  using Socket = std::intptr_t;
  virtual ~SocketCalls() = default;

  struct Started {
    std::optional<Socket> socket;  // empty when the attempt failed at once
    bool connected = false;        // connected at once
    std::string failure;           // the host's reason when it failed
  };
  // A non-blocking connect to the address numbered `index`.
  virtual Started Start(std::size_t index) = 0;
  // Waits at most `timeout` until some of `sockets` have connected or failed: those.
  virtual std::vector<Socket> WaitAny(const std::vector<Socket>& sockets,
                                      std::chrono::milliseconds timeout) = 0;
  // Of a socket that WaitAny returned: empty when it is connected, else the host's reason.
  virtual std::optional<std::string> Outcome(Socket socket) = 0;
  virtual void Close(Socket socket) = 0;
  // The connection over a connected socket, which it then owns.
  virtual std::unique_ptr<NetworkConnection> Adopt(Socket socket) = 0;
};

// How long an attempt has before the next address is tried beside it.
inline constexpr std::chrono::milliseconds kNextAttemptDelay{250};

// Connects to the first of `count` addresses that answers, as hosts' own clients do: each next
// attempt starts kNextAttemptDelay after the one before it (at once when that one has failed)
// while the earlier ones may still finish, the first connection wins and the others are closed.
// Gives up at `deadline`: "no answer within <timeout>", or the last reason when every attempt
// failed. Looks at the interrupt flag between short waits, and closes every socket before it
// throws Interrupted.
NetworkConnectResult ConnectFirstAnswering(SocketCalls& calls, std::size_t count,
                                           std::chrono::steady_clock::time_point deadline,
                                           std::chrono::milliseconds timeout);

}  // namespace platform
