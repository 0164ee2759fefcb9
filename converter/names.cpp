#include "converter/names.h"

namespace converter {

PathParts SplitPath(std::string_view path) {
  PathParts parts;
  const std::size_t separator = path.find_last_of("\\/:");
  const std::size_t name_start = separator == std::string_view::npos ? 0 : separator + 1;
  parts.DirPart = std::string(path.substr(0, name_start));
  const std::string_view rest = path.substr(name_start);
  // The extension starts at the last '.', as the host's own tools split one: "fw-1.2.obj" and
  // "fw-1.3.obj" make two images.
  const std::size_t dot = rest.rfind('.');
  parts.NamePart = std::string(rest.substr(0, dot));
  if (dot != std::string_view::npos) parts.ExtPart = std::string(rest.substr(dot));
  return parts;
}

std::string WithDefaultExtension(std::string_view name, std::string_view extension) {
  std::string result(name);
  // A name ending in '.' always has an extension part, so the one test covers both rules.
  if (SplitPath(name).ExtPart.empty()) result += extension;
  return result;
}

FormedNames FormNames(const std::vector<std::string>& args) {
  FormedNames names;
  const PathParts input = SplitPath(args.at(0));
  if (args.size() >= 2) {
    names.OutputName = WithDefaultExtension(args[1], ".bin");
  } else {
    names.OutputName = input.DirPart + input.NamePart + ".bin";
  }
  names.InputName = WithDefaultExtension(args[0], ".obj");
  return names;
}

}  // namespace converter
