#include "apps/kova/host_arguments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "loader/command_line.h"
#include "loader/testing/loader_harness.h"
#include "platform/host/host_files.h"

namespace kova {
namespace {

using loader::ErrorCode;
using loader::testing::LoaderHarness;

struct ArgumentCase {
  std::vector<std::string_view> arguments;
  std::string stored_name;  // FileName as the parse stores it
  std::string host_name;    // the file the host opens, written with '/'
  std::uint8_t type;
  int com;  // 0: none
  std::optional<ErrorCode> error;
};

std::string Stored(const loader::RunSettings& settings) {
  return std::string(settings.FileName.data(), settings.NameLength);
}

// What the host opens, written as on POSIX: Windows takes the '\' as it stands.
std::string HostForm(std::string posix) {
#ifdef _WIN32
  std::replace(posix.begin(), posix.end(), '/', '\\');
#endif
  return posix;
}

TEST(CommandTailFromArguments, PathsReachTheParseWholeAndOptionsAsBefore) {
  using E = ErrorCode;
  const std::vector<ArgumentCase> cases{
      // Paths: the groups after the first '/' are not all keywords.
      {{"sub/fw.bin", "/16", "/1"}, "sub\\fw.bin", "sub/fw.bin", 1, 1, {}},
      {{"sub/e.bin", "/16", "/1"}, "sub\\e.bin", "sub/e.bin", 1, 1, {}},
      {{"build/fw", "/27256", "/2"}, "build\\fw.bin", "build/fw.bin", 5, 2, {}},
      {{"../fw/a.bin", "/4"}, "..\\fw\\a.bin", "../fw/a.bin", 0, 4, {}},
      {{"./fw.bin"}, ".\\fw.bin", "./fw.bin", 0, 0, {}},
      {{"/tmp/x/a.bin", "/512", "/3"}, "\\tmp\\x\\a.bin", "/tmp/x/a.bin", 6, 3, {}},
      {{"/home/me/fw.bin", "/16", "/1"}, "\\home\\me\\fw.bin", "/home/me/fw.bin", 1, 1, {}},
      {{"a//b.bin"}, "a\\\\b.bin", "a//b.bin", 0, 0, {}},
      {{"out/prog.", "/16"}, "out\\prog.", "out/prog", 1, 0, {}},
      // Every group a whole keyword (letters folded): the DOS reading.
      {{"prog/27256/1"}, "prog.bin", "prog.bin", 5, 1, {}},
      {{"build/1"}, "build.bin", "build.bin", 0, 1, {}},
      {{"./a"}, ".", ".", 0, 0, {}},
      {{"prog/A/27010"}, "prog.bin", "prog.bin", 7, 0, {}},
      {{"Prog/E"}, "Prog.bin", "Prog.bin", 0, 0, E::kCommandAndFileName},
      {{"/a/r"}, "", "", 0, 0, {}},
      {{"/16/1/a"}, "", "", 1, 1, {}},
      // A group that the parse reads with characters left over is no whole keyword.
      {{"prog/12"}, "prog\\12.bin", "prog/12.bin", 0, 0, {}},
      // Options, and what ends in '/', as before.
      {{"/ra"}, "", "", 0, 0, E::kSyntaxError},
      {{"/x"}, "", "", 0, 0, E::kIllegalParameter},
      {{"//"}, "", "", 0, 0, E::kIllegalParameter},
      {{"prog/"}, "prog.bin", "prog.bin", 0, 0, E::kIllegalParameter},
      // Only the first argument is a path.
      {{"/16", "sub/fw.bin"}, "", "", 1, 0, E::kSyntaxError},
      {{"fw.bin", "sub/x"}, "fw.bin", "fw.bin", 0, 0, E::kSyntaxError},
      // A blank ends the name, as the tail cannot tell it from a separator.
      {{"my fw.bin"}, "my.bin", "my.bin", 0, 0, E::kSyntaxError},
  };
  for (const ArgumentCase& c : cases) {
    const std::string tail = CommandTailFromArguments(c.arguments);
    SCOPED_TRACE(tail);
    loader::RunSettings settings;
    bool all_fill = false;
    EXPECT_EQ(loader::ParseCommandTail(tail, settings, all_fill), c.error);
    EXPECT_EQ(Stored(settings), c.stored_name);
    EXPECT_EQ(settings.EpromType, c.type);
    EXPECT_EQ(settings.PortCode, c.com == 0 ? 0 : loader::PortCodeOfCom(c.com));
    if (!c.stored_name.empty()) {
      EXPECT_EQ(platform::HostFileName(Stored(settings)), HostForm(c.host_name));
    }
  }
}

TEST(CommandTailFromArguments, OnlyThePathChangesInTheTail) {
  EXPECT_EQ(CommandTailFromArguments({}), "");
  const std::vector<std::string_view> args{"sub/fw.bin", "/16", "/1"};
  EXPECT_EQ(CommandTailFromArguments(args), " sub\\fw.bin /16 /1");
  const std::vector<std::string_view> dos{"prog/27256/1", "/a"};
  EXPECT_EQ(CommandTailFromArguments(dos), " prog/27256/1 /a");
}

TEST(LongNameNote, CountsTheNameTokenAsTheParseCutsIt) {
  EXPECT_EQ(LongNameNote(" " + std::string(76, 'n')), std::nullopt);
  EXPECT_EQ(LongNameNote(" " + std::string(77, 'n')),
            "kova: the image file name has 77 characters, more than 76: use a shorter or a "
            "relative path");
  EXPECT_EQ(LongNameNote("  " + std::string(76, 'n') + "/16"), std::nullopt);
  EXPECT_EQ(LongNameNote(" " + std::string(76, 'n') + " x"), std::nullopt);
  EXPECT_EQ(LongNameNote(" /" + std::string(90, 'n')), std::nullopt);
  EXPECT_EQ(LongNameNote(""), std::nullopt);
}

std::string LongPath(std::size_t length) {
  std::string path = "/home/" + std::string(length - 12, 'd') + "/a.bin";
  EXPECT_EQ(path.size(), length);
  return path;
}

int RunKova(LoaderHarness& h, const std::vector<std::string>& arguments) {
  const std::vector<std::string_view> views(arguments.begin(), arguments.end());
  SyntaxErrorWatch console(h.console);
  loader::LoaderPlatform watched{h.files, console, h.bus, h.clock, h.diagnostics};
  return RunLoaderOnArguments(views, watched, console);
}

bool Shows(const LoaderHarness& h, std::string_view text) {
  const auto rows = h.Rows();
  return std::any_of(rows.begin(), rows.end(),
                     [&](const std::string& row) { return row.find(text) != row.npos; });
}

TEST(RunLoaderOnArguments, ATooLongPathGetsTheSyntaxErrorAndItsReason) {
  LoaderHarness h;
  EXPECT_EQ(RunKova(h, {LongPath(91), "/16", "/1"}), 1);
  EXPECT_TRUE(Shows(h, "Syntax error in command line"));
  // After the file layer's reason for the missing file, which the help display measures.
  EXPECT_TRUE(h.diagnostics.text().ends_with(
      "\nkova: the image file name has 91 characters, more than 76: use a shorter or a "
      "relative path\n"))
      << h.diagnostics.text();
  EXPECT_TRUE(h.SettingsBytes().empty());
}

TEST(RunLoaderOnArguments, NoReasonWhenTheParseDidNotFailOnTheName) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    bool bad_settings;
    const char* shown;
  };
  for (const Case& c : {
           Case{"76 characters fit", {LongPath(76), "/16"}, false, "file does not exist"},
           Case{"a short name, then a second one", {"a", "b"}, false, "Syntax error"},
           Case{"the settings file fails first",
                {LongPath(91)},
                true,
                "Error reading settings file KOVA.SET"},
       }) {
    SCOPED_TRACE(c.what);
    LoaderHarness h;
    if (c.bad_settings) h.files.Put("kova.set", {1, 2, 3});
    EXPECT_EQ(RunKova(h, c.arguments), 1);
    EXPECT_TRUE(Shows(h, c.shown));
    EXPECT_EQ(h.diagnostics.text().find("image file name has"), std::string::npos)
        << h.diagnostics.text();
  }
}

}  // namespace
}  // namespace kova
