#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "loader/loader_state.h"
#include "platform/console.h"

namespace kova {

// Whether the first argument names an image file by a path with '/' in it ("sub/fw.bin",
// "/tmp/fw.bin"), rather than a name with options after it ("prog/27256/1"): it holds a '/' after
// its first character, does not end in '/', and the groups after its first '/' are not all whole
// keywords of the parse.
bool IsImagePath(std::string_view argument);

// The command tail of the host's arguments: a path as the first argument has its '/' turned into
// '\', so that the parse takes it whole as the file name; everything else is joined as it is.
std::string CommandTailFromArguments(std::span<const std::string_view> arguments);

// The line for standard error when the tail's file-name token is longer than the parse takes;
// none when it fits.
std::optional<std::string> LongNameNote(std::string_view tail);

// The screen, passed on unchanged, noting whether the parse's syntax error was shown.
class SyntaxErrorWatch final : public platform::Console {
 public:
  explicit SyntaxErrorWatch(platform::Console& screen) : screen_(screen) {}

  void DisplayString(std::string_view text) override;
  void CharacterOutput(std::uint8_t character) override { screen_.CharacterOutput(character); }
  void WriteStandardOutput(std::string_view bytes) override { screen_.WriteStandardOutput(bytes); }
  std::uint8_t ActivePage() override { return screen_.ActivePage(); }
  platform::CursorPosition ReadCursor(std::uint8_t page) override {
    return screen_.ReadCursor(page);
  }
  void SetCursor(std::uint8_t page, platform::CursorPosition position) override {
    screen_.SetCursor(page, position);
  }

  bool seen() const { return seen_; }

 private:
  platform::Console& screen_;
  bool seen_ = false;
};

// One run of the loader on the host's arguments, on a platform whose console is `screen`. When
// the parse ends with its syntax error on a file name that is too long, the reason goes to the
// diagnostics as well.
int RunLoaderOnArguments(std::span<const std::string_view> arguments,
                         loader::LoaderPlatform& platform, const SyntaxErrorWatch& screen);

}  // namespace kova
