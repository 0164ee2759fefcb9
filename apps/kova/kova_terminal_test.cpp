// The built kova with its standard output on a pseudo-terminal: on one of 60 columns the final box
// is cut at the terminal's width instead of wrapping, and the upload ends with the line that says
// what it sent; a single command says what it did when standard error is the terminal too. Every
// port is a fast built-in emulator.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/program_run.h"
#include "testing/program_test.h"

namespace {

// The glyphs of a UTF-8 line: every byte that does not continue a character.
std::size_t Glyphs(const std::string& line) {
  std::size_t count = 0;
  for (const char c : line) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

class KovaOnATerminalTest : public e2e::ProgramTest {
 protected:
  KovaOnATerminalTest() : ProgramTest("kova", "kova-terminal-") {}

  // Runs kova with the standard output on a terminal of `columns`, and standard error there too
  // or to /dev/null; what the terminal received, or empty on a failure (reported).
  std::string RunOnTerminal(unsigned short columns, const std::vector<std::string>& args,
                            int& status, bool error_on_terminal = false) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return "";
    }
    const winsize size{25, columns, 0, 0};
    EXPECT_EQ(::ioctl(master, TIOCSWINSZ, &size), 0);
    const std::string slave = ::ptsname(master);
    std::vector<std::string> texts{program_.string()};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    const std::vector<std::string> ports = e2e::FastEmulatorPorts(dir_);
    const pid_t child = ::fork();
    if (child == 0) {
      const int out = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
      const int null = ::open("/dev/null", O_WRONLY);
      if (out < 0 || null < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
          ::dup2(error_on_terminal ? out : null, STDERR_FILENO) < 0 || ::chdir(dir_.c_str()) != 0) {
        ::_exit(126);
      }
      for (const std::string& port : ports) ::putenv(const_cast<char*>(port.c_str()));
      ::setenv("TERM", "xterm", 1);
      ::unsetenv("KOVA_TRACE");
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    // The slave stays open here until the child has ended, so that no read meets a closed one.
    const int held = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int child_status = -1;
    for (bool ended = false; !ended || Readable(master, 0);) {
      if (!ended && ::waitpid(child, &child_status, WNOHANG) == child) ended = true;
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &child_status, 0);
        ADD_FAILURE() << "kova did not end";
        break;
      }
      if (!Readable(master, 20)) continue;
      char buffer[4096];
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got > 0) received.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(held);
    ::close(master);
    status = WIFEXITED(child_status) ? WEXITSTATUS(child_status) : -1;
    return received;
  }

 private:
  static bool Readable(int fd, int milliseconds) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, milliseconds) > 0 && (entry.revents & POLLIN) != 0;
  }
};

TEST_F(KovaOnATerminalTest, TheBoxIsCutAtSixtyColumnsAndTheUploadSaysWhatItSent) {
  e2e::WriteFile(dir_ / "fw.bin", std::string(20000, '\x5A'));
  int status = -1;
  const std::string received = RunOnTerminal(60, {"fw.bin", "/27256", "/1"}, status);
  EXPECT_EQ(status, 0) << received;
  // Autowrap is off around the cut box and on again after it.
  const std::size_t off = received.find("\x1b[?7l");
  const std::size_t on = received.find("\x1b[?7h");
  ASSERT_NE(off, std::string::npos) << received;
  ASSERT_NE(on, std::string::npos) << received;
  ASSERT_LT(off, on);
  std::vector<std::string> lines;
  const std::string box = received.substr(off + 5, on - off - 5);
  for (std::size_t start = 0; start < box.size();) {
    const std::size_t end = box.find("\r\n", start);
    lines.push_back(box.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  ASSERT_GE(lines.size(), 5u) << box;
  for (const std::string& line : lines) EXPECT_LE(Glyphs(line), 60u) << line;
  EXPECT_EQ(Glyphs(lines.front()), 60u) << lines.front();
  EXPECT_TRUE(lines.front().starts_with("┌──")) << lines.front();
  EXPECT_EQ(received.substr(on + 5), "kova: fw.bin, 20000 bytes, sent to the 27256 on COM1\r\n");
}

TEST_F(KovaOnATerminalTest, TheHelpBoxIsCutToo) {
  int status = -1;
  const std::string received = RunOnTerminal(60, {"--help"}, status);
  EXPECT_EQ(status, 0);
  const std::size_t off = received.find("\x1b[?7l");
  ASSERT_NE(off, std::string::npos) << received;
  // The bottom border, cut like every other line, is the last thing before autowrap comes back.
  EXPECT_TRUE(received.ends_with("┴───\r\n\x1b[?7h")) << received;
  std::size_t longest = 0;
  for (std::size_t start = off + 5; start < received.size();) {
    const std::size_t end = received.find("\r\n", start);
    if (end == std::string::npos) break;
    longest = std::max(longest, Glyphs(received.substr(start, end - start)));
    start = end + 2;
  }
  EXPECT_EQ(longest, 60u);
}

// A single command prints nothing on the screen; with standard error on the terminal, a line
// there says what it did.
TEST_F(KovaOnATerminalTest, ACommandSaysWhatItDidOnATerminal) {
  e2e::WriteFile(dir_ / "fw.bin", std::string(1000, '\x5A'));
  int status = -1;
  ASSERT_EQ(RunOnTerminal(80, {"fw.bin", "/16", "/1"}, status).empty(), false);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(RunOnTerminal(80, {"/R"}, status, /*error_on_terminal=*/true),
            "kova: COM1: reset pulse sent\r\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(RunOnTerminal(80, {"/F"}, status), "");
  EXPECT_EQ(status, 0);
}

}  // namespace
