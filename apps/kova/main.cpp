// kova: loads a flat binary image into the EPROM emulator, or sends it a single command.

#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "loader/run_loader.h"
#include "platform/host/host_files.h"
#include "platform/host/host_output.h"
#include "platform/host/signals.h"
#include "platform/interrupt.h"
#include "platform/run_end.h"
#include "platform/screen/host_screen.h"
#include "apps/kova/machine.h"

namespace {

// Diagnostics as whole lines on standard error.
class StderrLines final : public platform::StdOutput {
 public:
  void Write(std::string_view text) override {
    pending_ += text;
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
      platform::WriteStderrLine(std::string_view(pending_).substr(0, end));
      pending_.erase(0, end + 1);
    }
  }
  ~StderrLines() override {
    if (!pending_.empty()) platform::WriteStderrLine(pending_);
  }

 private:
  std::string pending_;
};

int RunKova(int argc, char** argv, platform::HostScreen& screen, platform::Machine& machine) {
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  platform::HostFileSystem files;
  StderrLines diagnostics;
  loader::LoaderPlatform host{files, screen.console(), machine.bus(), machine.clock(), diagnostics};
  host.drain_line = [&machine] { machine.ports().DrainAll(); };
  return loader::RunLoader(loader::CommandTail(arguments), host);
}

}  // namespace

int main(int argc, char** argv) {
  platform::InstallInterruptHandlers();
  const auto screen = platform::HostScreen::ForStandardOutput();
  const auto machine = platform::Machine::FromEnvironment(
      [](const char* name) -> const char* { return std::getenv(name); });
  int status = 1;
  try {
    status = RunKova(argc, argv, *screen, *machine);
  } catch (const std::exception& failure) {
    platform::WriteStderrLine(std::string("kova: ") + failure.what());
  } catch (const platform::RunEnded& ended) {
    status = ended.exit_status;
  } catch (const platform::Interrupted&) {
    status = platform::kInterruptedExitStatus;
  } catch (const platform::LinkFailed& failure) {
    platform::WriteStderrLine(failure.reason);
  }
  // What is still queued for a port goes out here; a run that looked complete is not when it
  // cannot (the reason is on standard error).
  if (!machine->Finish() && status == 0) {
    status = platform::InterruptRequested() ? platform::kInterruptedExitStatus : 1;
  }
  screen->Finish();
  return status;
}
