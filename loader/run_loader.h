#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "loader/loader_state.h"

namespace loader {

// The command tail as DOS hands it over: a space, then the arguments joined by single spaces;
// empty without arguments.
std::string CommandTail(std::span<const std::string_view> arguments);

// One run of the loader from its command tail; the exit status: 0 after an upload, a single
// command or the help, 1 after any failure, 130 after an interrupt. `name_note`, when the host
// knows what is wrong with the file name that the tail cannot show (a blank in it), is the line
// said in place of the notes on that name.
int RunLoader(std::string_view command_tail, LoaderPlatform& platform, std::string name_note = "");

// The steps of the run, in order; the first failing one ends it. Used by RunLoader, which also
// turns the ways a run can be cut short into exit statuses.
int RunSequence(Loader& loader, std::string_view command_tail);

}  // namespace loader
