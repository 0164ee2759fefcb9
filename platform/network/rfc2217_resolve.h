#pragma once

// The name step of a network port's connection, the same on every host: an address is read at
// once, a name is looked up on a worker and given up at the connection's deadline. Each host
// gives its own lookup calls (a result with `status`, 0 for found, and `found`), the call that
// frees what was found, and the words for a failed lookup.

#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>

#include "platform/network/call_within.h"
#include "platform/serial/serial_line_format.h"

namespace platform {

template <typename AddressList>
struct Resolved {
  AddressList* found = nullptr;
  std::string failure;  // when `found` is empty
};

template <typename AddressList, typename Numeric, typename Named, typename FreeList,
          typename Failure>
Resolved<AddressList> ResolveAddress(Numeric numeric, Named named, FreeList free_list,
                                     Failure failure,
                                     std::chrono::steady_clock::time_point deadline,
                                     std::chrono::milliseconds timeout) {
  using Lookup = std::decay_t<decltype(numeric())>;
  const Lookup at_once = numeric();
  if (at_once.status == 0) return {at_once.found, {}};
  std::optional<Lookup> looked_up;
  try {
    looked_up = CallWithin<Lookup>(
        named,
        [free_list](Lookup& late) {
          if (late.found != nullptr) free_list(late.found);
        },
        deadline);
  } catch (const std::system_error& error) {
    return {nullptr, std::string("cannot start the name lookup: ") + error.what()};
  }
  if (!looked_up) {
    return {nullptr, "host not found: the name lookup took longer than " + DurationText(timeout)};
  }
  if (looked_up->status != 0) return {nullptr, failure(*looked_up)};
  return {looked_up->found, {}};
}

}  // namespace platform
