#include "apps/kova/host_arguments.h"

#include <algorithm>
#include <vector>

#include "loader/command_line.h"
#include "loader/error_exit.h"
#include "loader/run_loader.h"

namespace kova {

namespace {

// A group that the parse reads as one keyword with nothing left over.
bool IsWholeKeyword(std::string_view group) {
  std::size_t position = 0;
  return loader::MatchKeyword(group, position).has_value() && position == group.size();
}

bool AllWholeKeywords(std::string_view groups) {
  for (std::size_t start = 0;;) {
    const std::size_t end = groups.find('/', start);
    if (!IsWholeKeyword(groups.substr(start, end - start))) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// The file-name token as the parse cuts it: after the leading spaces, up to a space, '/' or the
// end; empty when the tail starts with an option.
std::string_view NameToken(std::string_view tail) {
  tail = tail.substr(0, tail.find('\0'));
  const std::size_t start = std::min(tail.find_first_not_of(' '), tail.size());
  if (start == tail.size() || tail[start] == '/') return {};
  const std::size_t end = std::min(tail.find_first_of(" /", start), tail.size());
  return tail.substr(start, end - start);
}

}  // namespace

bool IsImagePath(std::string_view argument) {
  const std::size_t first_slash = argument.find('/');
  if (argument.size() < 2 || argument.find('/', 1) == std::string_view::npos) return false;
  // "prog/" and "//" keep the parse's own reading (a lone '/' is an illegal parameter).
  if (argument.ends_with('/')) return false;
  return !AllWholeKeywords(argument.substr(first_slash + 1));
}

std::string CommandTailFromArguments(std::span<const std::string_view> arguments) {
  if (arguments.empty() || !IsImagePath(arguments.front())) return loader::CommandTail(arguments);
  std::string path(arguments.front());
  std::replace(path.begin(), path.end(), '/', '\\');
  std::vector<std::string_view> mapped(arguments.begin(), arguments.end());
  mapped.front() = path;
  return loader::CommandTail(mapped);
}

std::optional<std::string> LongNameNote(std::string_view tail) {
  const std::size_t length = NameToken(tail).size();
  if (length <= loader::kMaxNameToken) return std::nullopt;
  return "kova: the image file name has " + std::to_string(length) + " characters, more than " +
         std::to_string(loader::kMaxNameToken) + ": use a shorter or a relative path";
}

void SyntaxErrorWatch::DisplayString(std::string_view text) {
  if (text.starts_with(loader::ErrorMessage(loader::ErrorCode::kSyntaxError))) seen_ = true;
  screen_.DisplayString(text);
}

int RunLoaderOnArguments(std::span<const std::string_view> arguments,
                         loader::LoaderPlatform& platform, const SyntaxErrorWatch& screen) {
  const std::string tail = CommandTailFromArguments(arguments);
  const int status = loader::RunLoader(tail, platform);
  // A name token longer than the parse takes always ends the parse with the syntax error; that
  // error shown means the run got as far as the parse.
  if (screen.seen()) {
    if (const auto note = LongNameNote(tail)) platform.diagnostics.Write(*note + "\n");
  }
  return status;
}

}  // namespace kova
