#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Where an RFC 2217 server listens: a host name, an IPv4 address or an IPv6 address (written in
// brackets), and a TCP port.
struct NetworkAddress {
  std::string host;  // without brackets
  std::string port;  // 1 to 65535, in decimal
  // "host:port", an IPv6 address in brackets.
  std::string Text() const;
};

struct NetworkAddressParse {
  std::optional<NetworkAddress> address;
  std::string problem;  // set when `address` is empty
};

// "HOST:PORT" or "[IPV6]:PORT".
NetworkAddressParse ParseNetworkAddress(std::string_view text);

}  // namespace platform
