#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace platform {

// Checks the RFC 2217 client's reading of `input` as what a server sends, fed in pieces whose
// sizes the input's first byte chooses: the data bytes, option commands and sub-negotiations equal
// a second, simpler model's reading of the whole stream; every answer the client sends is a
// well-formed option command about an option the server named, refusals at most once per option
// and direction; the answers counted match the sub-negotiations read; and data escaped on the way
// out reads back as it was. Empty when every promise holds, else what broke.
std::string CheckRfc2217Stream(std::span<const std::uint8_t> input);

}  // namespace platform
