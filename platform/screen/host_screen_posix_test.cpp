#include "platform/screen/host_screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <thread>

namespace platform {
namespace {

constexpr std::uint8_t kPage = 0;

// Puts `fd` in place of the standard output for the life of the object.
class StandardOutputSwap {
 public:
  explicit StandardOutputSwap(int fd) : saved_(dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    dup2(fd, STDOUT_FILENO);
  }
  ~StandardOutputSwap() {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

// Sets an environment variable for the life of the object.
class EnvironmentSwap {
 public:
  EnvironmentSwap(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~EnvironmentSwap() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string ReadAll(int fd) {
  std::string bytes;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, got);
  return bytes;
}

void ShowSomething(Console& console) {
  console.DisplayString("\xDA\xC4\xBF\r\n\xC0\xC4\xD9");
  console.SetCursor(kPage, {1, 1});
  console.CharacterOutput(0xDB);
  console.SetCursor(kPage, {127, 79});
}

TEST(HostScreenTest, RedirectedWritesTheFinalTextOnceAtFinish) {
  std::string written;
  int writes = 0;
  {
    HostScreen screen(false, [&](std::string_view bytes) {
      ++writes;
      written += bytes;
    });
    ShowSomething(screen.console());
    EXPECT_EQ(writes, 0);
    screen.Finish();
    screen.Finish();
  }
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(written, "┌─┐\n└█┘\n");
}

TEST(HostScreenTest, DestructionFinishesAScreenThatWasNotFinished) {
  std::string written;
  {
    HostScreen screen(false, [&](std::string_view bytes) { written += bytes; });
    screen.console().DisplayString("Error: x\r\n");
  }
  EXPECT_EQ(written, "Error: x\n");
}

TEST(HostScreenTest, StandardOutputToAFileGetsPlainText) {
  char path[] = "/tmp/host_screen_test_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  bool terminal;
  {
    StandardOutputSwap swap(fd);
    auto screen = HostScreen::ForStandardOutput();
    terminal = screen->terminal();
    ShowSomething(screen->console());
    screen->Finish();
  }
  lseek(fd, 0, SEEK_SET);
  const std::string text = ReadAll(fd);
  close(fd);
  unlink(path);
  EXPECT_FALSE(terminal);
  EXPECT_EQ(text, "┌─┐\n└█┘\n");
}

TEST(HostScreenTest, AClosedPipeDoesNotEndTheProgram) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  close(pipe_ends[0]);
  {
    StandardOutputSwap swap(pipe_ends[1]);
    auto screen = HostScreen::ForStandardOutput();
    ShowSomething(screen->console());
    screen->Finish();  // SIGPIPE here would end the test program
  }
  close(pipe_ends[1]);
  SUCCEED();
}

TEST(HostScreenTest, StandardOutputToATerminalIsRenderedAndTheCursorShownAtFinish) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  std::string received;
  std::thread reader([&] { received = ReadAll(master); });  // ends when the slave side closes
  bool terminal;
  std::string before_finish;
  {
    EnvironmentSwap term("TERM", "xterm");
    StandardOutputSwap swap(slave);
    auto screen = HostScreen::ForStandardOutput();
    terminal = screen->terminal();
    ShowSomething(screen->console());
    screen->Finish();
  }
  close(slave);
  reader.join();
  close(master);
  EXPECT_TRUE(terminal);
  EXPECT_NE(received.find("┌─┐"), std::string::npos);
  const std::size_t hidden = received.find("\x1b[?25l");
  const std::size_t block = received.find("█");
  ASSERT_NE(hidden, std::string::npos);
  ASSERT_NE(block, std::string::npos);
  EXPECT_LT(block, hidden);
  EXPECT_NE(received.find("\x1b[?25h", hidden), std::string::npos);
}

}  // namespace
}  // namespace platform
