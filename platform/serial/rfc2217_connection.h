#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/serial/rfc2217_address.h"

namespace platform {

// One TCP connection, never blocking in Send and Receive: the host's sockets (POSIX or Winsock)
// behind an interface of their own, so that the RFC 2217 client above it is host-free.
class NetworkConnection {
 public:
  virtual ~NetworkConnection() = default;

  struct Transfer {
    std::size_t bytes = 0;               // taken or read; 0 when the connection has none now
    std::optional<std::string> failure;  // the connection is broken (closed, reset, ...)
  };
  virtual Transfer Send(const std::uint8_t* data, std::size_t size) = 0;
  virtual Transfer Receive(std::uint8_t* data, std::size_t size) = 0;
  // Waits at most `timeout` until something can be read (or, with `for_sending`, until more can
  // be sent). Returns the host's reason when the wait itself fails.
  virtual std::optional<std::string> Wait(bool for_sending, std::chrono::milliseconds timeout) = 0;
};

struct NetworkConnectResult {
  std::unique_ptr<NetworkConnection> connection;
  std::string failure;  // when `connection` is empty: "host not found", "connection refused", ...
};

// Resolves the host (IPv4 or IPv6) and connects to the first address that answers within
// `timeout` in all. Looks at the interrupt flag between short waits and throws Interrupted.
NetworkConnectResult ConnectTcp(const NetworkAddress& address, std::chrono::milliseconds timeout);

}  // namespace platform
