#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace converter {

// The three pieces of a path. Names are kept whole: on a host with long names there is no reason
// to cut them to the 67, 8 and 4 characters that DOS allowed.
struct PathParts {
  std::string DirPart;   // up to and including the last '\', '/' or ':'; empty without one
  std::string NamePart;  // after DirPart, up to the last '.'
  std::string ExtPart;   // from that '.' to the end; empty when the name holds no '.'
};

PathParts SplitPath(std::string_view path);

// A name without an extension part gets `extension`; a name ending in '.' is used as typed.
std::string WithDefaultExtension(std::string_view name, std::string_view extension);

struct FormedNames {
  std::string InputName;
  std::string OutputName;
};

// Forms the names from one or two arguments: the input gets ".obj" by default; the output is the
// second argument with ".bin" by default, or, with one argument, the input's directory and name
// part with ".bin".
FormedNames FormNames(const std::vector<std::string>& args);

}  // namespace converter
