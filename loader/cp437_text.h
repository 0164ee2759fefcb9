#pragma once

#include <string>
#include <string_view>

namespace loader {

// Turns the loader's fixed screen texts, kept in the source as UTF-8 for legibility, into the code
// page 437 bytes that go to the console. Knows ASCII and the single-line box characters only.
std::string Cp437FromUtf8(std::string_view utf8);

}  // namespace loader
