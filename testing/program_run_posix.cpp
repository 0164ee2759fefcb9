#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "testing/program_run.h"

extern char** environ;

namespace e2e {
namespace {

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The test's environment with `added` over it.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& added) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    for (const std::string& extra : added) replaced = replaced || NameOf(extra) == NameOf(text);
    if (!replaced) entries.push_back(text);
  }
  entries.insert(entries.end(), added.begin(), added.end());
  return entries;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ProgramRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const ProgramOptions& options) {
  int out_pipe[2];
  int err_pipe[2] = {-1, -1};
  if (::pipe(out_pipe) != 0) return {};
  if (!options.merge_error && ::pipe(err_pipe) != 0) return {};
  if (options.reader_gone) {
    ::close(out_pipe[0]);
    out_pipe[0] = -1;
    if (err_pipe[0] >= 0) ::close(err_pipe[0]);
    err_pipe[0] = -1;
  }
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text = ChildEnvironment(options.environment);
  std::vector<char*> argv = Pointers(argv_text);
  std::vector<char*> envp = Pointers(env_text);
  const std::string directory = options.directory.string();

  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(options.merge_error ? out_pipe[1] : err_pipe[1], 2);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      if (fd > 2) ::close(fd);
    }
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  if (err_pipe[1] >= 0) ::close(err_pipe[1]);
  ProgramRun run;
  if (child < 0) return run;

  std::string output, error;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool killed = false;
  pollfd entries[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&output, &error};
  while (entries[0].fd >= 0 || entries[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(child, SIGKILL);
      killed = true;
      break;
    }
    if (::poll(entries, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int k = 0; k < 2; ++k) {
      if (entries[k].fd < 0 || entries[k].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(entries[k].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[k]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(entries[k].fd);
        entries[k].fd = -1;
      }
    }
  }
  for (const pollfd& entry : entries) {
    if (entry.fd >= 0) ::close(entry.fd);
  }
  if (options.reader_gone && !killed) {
    // Nothing to read: wait for the end within the time-out all the same.
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(child, SIGKILL);
        killed = true;
        break;
      }
      ::usleep(2000);
    }
    if (!killed) {
      run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return run;
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  run.exit_status = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.output = FromHostLineEnds(output, run.host_line_ends);
  run.error = FromHostLineEnds(error, run.host_line_ends);
  return run;
}

}  // namespace e2e
