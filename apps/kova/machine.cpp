#include "apps/kova/machine.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <string_view>

#include "platform/host/host_clock.h"
#include "platform/host/host_output.h"
#include "platform/run_end.h"
#include "platform/serial/serial_backend.h"

namespace platform {
namespace {

std::string ComName(int com_number) { return "COM" + std::to_string(com_number); }

std::string VariableName(int com_number) { return "KOVA_" + ComName(com_number); }

bool StripSuffix(std::string& text, std::string_view suffix) {
  if (text.size() < suffix.size() ||
      std::string_view(text).substr(text.size() - suffix.size()) != suffix) {
    return false;
  }
  text.resize(text.size() - suffix.size());
  return true;
}

PortSetting Invalid(std::string problem) {
  PortSetting setting;
  setting.kind = PortSetting::Kind::kInvalid;
  setting.problem = std::move(problem);
  return setting;
}

PortSetting DefaultSetting(int com_number) {
#ifdef __linux__
  PortSetting setting;
  setting.kind = PortSetting::Kind::kDevice;
  setting.path = "/dev/ttyS" + std::to_string(com_number - 1);
  return setting;
#elif defined(_WIN32)
  PortSetting setting;
  setting.kind = PortSetting::Kind::kDevice;
  setting.path = "\\\\.\\" + ComName(com_number);
  return setting;
#else
  return Invalid(ComName(com_number) + ": this host has no standard serial device for it; set " +
                 VariableName(com_number));
#endif
}

}  // namespace

PortSetting ParsePortSetting(int com_number, const char* value) {
  if (value == nullptr) return DefaultSetting(com_number);
  const std::string variable = VariableName(com_number);
  std::string text = value;
  if (text.empty()) {
    return Invalid(ComName(com_number) + ": " + variable +
                   " is empty; set it to a serial device or to emulator:PATH");
  }
  constexpr std::string_view kEmulatorPrefix = "emulator:";
  PortSetting setting;
  if (text.starts_with(kEmulatorPrefix)) {
    text.erase(0, kEmulatorPrefix.size());
    setting.kind = PortSetting::Kind::kEmulator;
    setting.fast = StripSuffix(text, ",fast");
    if (text.empty()) {
      return Invalid(ComName(com_number) + ": " + variable + "=" + value +
                     " names no memory file; write emulator:PATH or emulator:PATH,fast");
    }
  } else {
    setting.kind = PortSetting::Kind::kDevice;
    setting.no_dsr = StripSuffix(text, ",nodsr");
    if (text.empty()) {
      return Invalid(ComName(com_number) + ": " + variable + "=" + value +
                     " names no device; write DEVICE or DEVICE,nodsr");
    }
  }
  setting.path = std::move(text);
  return setting;
}

std::unique_ptr<Machine> Machine::FromEnvironment(const GetEnv& get_env) {
  return FromEnvironment(
      get_env, [](const std::string& line) { WriteStderrLine(line); },
      std::make_unique<HostClock>());
}

std::unique_ptr<Machine> Machine::FromEnvironment(const GetEnv& get_env, ErrorSink report_error,
                                                  std::unique_ptr<Clock> sleeper) {
  return std::unique_ptr<Machine>(
      new Machine(get_env, std::move(report_error), std::move(sleeper)));
}

Machine::Machine(const GetEnv& get_env, ErrorSink report_error, std::unique_ptr<Clock> sleeper)
    : report_error_(std::move(report_error)), sleeper_(std::move(sleeper)) {
  for (int com = 1; com <= PortBus::kPortCount; ++com) {
    settings_[static_cast<std::size_t>(com - 1)] =
        ParsePortSetting(com, get_env(VariableName(com).c_str()));
    AttachPort(com);
  }
  OpenTrace(get_env("KOVA_TRACE"));
}

Machine::~Machine() { Finish(); }

void Machine::AttachPort(int com_number) {
  const PortSetting setting = this->setting(com_number);
  const std::string com = ComName(com_number);
  ErrorSink report = report_error_;
  std::function<std::unique_ptr<LineBackend>()> make;
  switch (setting.kind) {
    case PortSetting::Kind::kEmulator:
      make = [=, this]() -> std::unique_ptr<LineBackend> {
        return std::make_unique<EmulatorBackend>(EmulatorConfig{.com_name = com,
                                                                .path = setting.path,
                                                                .fast = setting.fast,
                                                                .local_time = LocalTimeText},
                                                 emulator_files_, report);
      };
      break;
    case PortSetting::Kind::kDevice:
      make = [=]() {
        SerialDeviceConfig config;
        config.com_name = com;
        config.device = setting.path;
        config.no_dsr = setting.no_dsr;
        config.report_line = report;
        return MakeSerialDeviceBackend(config);
      };
      break;
    case PortSetting::Kind::kInvalid:
      make = [=]() -> std::unique_ptr<LineBackend> {
        report(setting.problem);
        return nullptr;
      };
      break;
  }
  // A backend that cannot be made has its reason reported once; the port is then unconnected.
  ports_.Attach(com_number, [make = std::move(make), report]() -> std::unique_ptr<LineBackend> {
    try {
      return make();
    } catch (const std::exception& failure) {
      report(failure.what());
      return nullptr;
    }
  });
}

void Machine::OpenTrace(const char* trace_path) {
  if (trace_path == nullptr || *trace_path == '\0') return;
  trace_path_ = trace_path;
  trace_file_.open(trace_path_, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!trace_file_) {
    report_error_("KOVA_TRACE: cannot write " + trace_path_ + ": " + std::strerror(errno) +
                  "; running without a trace");
    return;
  }
  tracing_bus_.emplace(ports_, trace_file_);
  tracing_clock_.emplace(sleep_clock_, trace_file_);
}

const PortSetting& Machine::setting(int com_number) const {
  PortBus::BaseAddress(com_number);  // checks the number
  return settings_[static_cast<std::size_t>(com_number - 1)];
}

IoBus& Machine::bus() {
  if (tracing_bus_) return *tracing_bus_;
  return ports_;
}

Clock& Machine::clock() { return wait_clock_; }

void Machine::WaitClock::WaitMicroseconds(std::uint32_t wait_us) {
  // What was sent before a wait has arrived when the wait begins, as on the DOS machine.
  machine_.ports_.DrainAll();
  if (machine_.tracing_clock_) {
    machine_.tracing_clock_->WaitMicroseconds(wait_us);
  } else {
    machine_.sleep_clock_.WaitMicroseconds(wait_us);
  }
}

void Machine::SleepClock::WaitMicroseconds(std::uint32_t wait_us) {
  if (machine_.WaitsAreReal()) machine_.sleeper_->WaitMicroseconds(wait_us);
}

bool Machine::WaitsAreReal() const {
  bool any_in_use = false;
  for (int com = 1; com <= PortBus::kPortCount; ++com) {
    if (!ports_.accessed(com)) continue;
    any_in_use = true;
    const PortSetting& port = setting(com);
    if (port.kind != PortSetting::Kind::kEmulator || !port.fast) return true;
  }
  return !any_in_use;
}

bool Machine::Finish() {
  if (finished_) return finish_ok_;
  finished_ = true;
  const auto report_failure = [this](const std::string& message) {
    finish_ok_ = false;
    report_error_(message);
  };
  // Each step runs even when the one before it failed.
  try {
    ports_.DrainAll();
  } catch (const Interrupted&) {
    finish_ok_ = false;  // the user asked to stop: what is still queued is not waited for
  } catch (const LinkFailed& failure) {
    report_failure(failure.reason);
  } catch (const std::exception& failure) {
    report_failure(failure.what());
  }
  try {
    ports_.CloseAll();
  } catch (const Interrupted&) {
    finish_ok_ = false;
  } catch (const LinkFailed& failure) {
    report_failure(failure.reason);
  } catch (const std::exception& failure) {
    report_failure(failure.what());
  }
  if (trace_file_.is_open()) {
    trace_file_.flush();
    if (!trace_file_) report_failure("KOVA_TRACE: cannot write " + trace_path_);
    trace_file_.close();
  }
  return finish_ok_;
}

}  // namespace platform
