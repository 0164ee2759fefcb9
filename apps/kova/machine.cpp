#include "apps/kova/machine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>

#include "platform/host/host_clock.h"
#include "platform/host/host_output.h"
#include "platform/run_end.h"
#include "platform/serial/rfc2217_backend.h"
#include "platform/serial/serial_backend.h"

namespace kova {

using platform::Clock;
using platform::EmulatorBackend;
using platform::EmulatorConfig;
using platform::ErrorSink;
using platform::HostClock;
using platform::Interrupted;
using platform::IoBus;
using platform::LineBackend;
using platform::LinkFailed;
using platform::LocalTimeText;
using platform::MakeRfc2217Backend;
using platform::MakeSerialDeviceBackend;
using platform::ModemInputs;
using platform::NetworkAddressParse;
using platform::ParseNetworkAddress;
using platform::PortBus;
using platform::Rfc2217Config;
using platform::SerialDeviceConfig;
using platform::TransmitRoomLender;
using platform::TransmitSpace;
using platform::WriteStderrLine;

namespace {

std::string ComName(int com_number) { return "COM" + std::to_string(com_number); }

std::string VariableName(int com_number) { return "KOVA_" + ComName(com_number); }

// A final ",word" of letters only is an option of the port; any other comma belongs to the path.
std::optional<std::string> TakeOption(std::string& text) {
  const std::size_t comma = text.rfind(',');
  if (comma == std::string::npos || comma + 1 == text.size()) return std::nullopt;
  const std::string word = text.substr(comma + 1);
  const bool letters = std::all_of(word.begin(), word.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  if (!letters) return std::nullopt;
  text.resize(comma);
  return word;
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

// Passes every call on to a port's backend. A LinkFailed that a call throws carries its reason to
// whoever catches it, which reports it; the link is then dead: later sends and drains do nothing,
// instead of throwing the same reason again (a serial bridge repeats it on every call).
class FailsOnce final : public LineBackend, public TransmitRoomLender {
 public:
  explicit FailsOnce(std::unique_ptr<LineBackend> backend)
      : backend_(std::move(backend)), lender_(dynamic_cast<TransmitRoomLender*>(backend_.get())) {}

  void SetLine(std::uint16_t divisor, std::uint8_t line_control) override {
    Pass([&] { backend_->SetLine(divisor, line_control); });
  }
  void SetModemControl(bool dtr, bool rts) override {
    Pass([&] { backend_->SetModemControl(dtr, rts); });
  }
  ModemInputs ReadModemInputs() override { return backend_->ReadModemInputs(); }
  bool TransmitterReady() override {
    if (failed_) return true;
    bool ready = true;
    Pass([&] { ready = backend_->TransmitterReady(); });
    return ready;
  }
  void TransmitByte(std::uint8_t value) override {
    Pass([&] { backend_->TransmitByte(value); });
  }
  TransmitSpace LendTransmitSpace() override {
    if (failed_ || lender_ == nullptr) return {};
    TransmitSpace room;
    Pass([&] { room = lender_->LendTransmitSpace(); });
    return room;
  }
  void TakeLentBytes(std::size_t filled) override {
    Pass([&] { lender_->TakeLentBytes(filled); });
  }
  void ClearTransmitFifo() override {
    Pass([&] { backend_->ClearTransmitFifo(); });
  }
  void Drain() override {
    Pass([&] { backend_->Drain(); });
  }
  void Close() override {
    failed_ = false;  // the close always reaches the backend
    Pass([&] { backend_->Close(); });
  }

 private:
  template <typename Call>
  void Pass(Call call) {
    if (failed_) return;
    try {
      call();
    } catch (const LinkFailed&) {
      failed_ = true;
      throw;
    }
  }

  std::unique_ptr<LineBackend> backend_;
  TransmitRoomLender* lender_;  // null when the backend lends no room
  bool failed_ = false;
};

// Reports each line of a reason that may hold several.
void ReportLines(const ErrorSink& report, const std::string& text) {
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    report(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) report(text.substr(start));
}

constexpr std::string_view kNetworkPrefix = "rfc2217://";

// rfc2217://HOST:PORT[,nodsr]
PortSetting NetworkSetting(const std::string& where, const std::string& value, std::string text) {
  PortSetting setting;
  setting.kind = PortSetting::Kind::kDevice;
  if (const std::optional<std::string> option = TakeOption(text)) {
    if (*option != "nodsr") {
      return Invalid(where + "=" + value + ": unknown option \"" + *option +
                     "\"; the options are: nodsr");
    }
    setting.no_dsr = true;
  }
  const NetworkAddressParse parse = ParseNetworkAddress(text.substr(kNetworkPrefix.size()));
  if (!parse.address) {
    return Invalid(where + "=" + value + ": " + parse.problem +
                   "; write rfc2217://HOST:PORT or rfc2217://HOST:PORT,nodsr");
  }
  setting.network = parse.address;
  setting.path = std::move(text);
  return setting;
}

}  // namespace

PortSetting ParsePortSetting(int com_number, const char* value) {
  if (value == nullptr) return DefaultSetting(com_number);
  const std::string variable = VariableName(com_number);
  const std::string where = ComName(com_number) + ": " + variable;
  std::string text = value;
  if (text.empty()) {
    return Invalid(where + " is empty; set it to a serial device or to emulator:PATH");
  }
  if (text.starts_with(kNetworkPrefix)) return NetworkSetting(where, value, std::move(text));
  constexpr std::string_view kEmulatorPrefix = "emulator:";
  PortSetting setting;
  setting.kind =
      text.starts_with(kEmulatorPrefix) ? PortSetting::Kind::kEmulator : PortSetting::Kind::kDevice;
  const bool emulator = setting.kind == PortSetting::Kind::kEmulator;
  if (emulator) text.erase(0, kEmulatorPrefix.size());
  const std::string_view known = emulator ? "fast" : "nodsr";
  if (const std::optional<std::string> option = TakeOption(text)) {
    if (*option != known) {
      return Invalid(where + "=" + value + ": unknown option \"" + *option +
                     "\"; the options are: " + std::string(known));
    }
    (emulator ? setting.fast : setting.no_dsr) = true;
  }
  if (text.empty()) {
    return Invalid(where + "=" + value +
                   (emulator ? " names no memory file; write emulator:PATH or emulator:PATH,fast"
                             : " names no device; write DEVICE or DEVICE,nodsr"));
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
        if (setting.network) {
          return MakeRfc2217Backend(Rfc2217Config{.serial = config, .address = *setting.network});
        }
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
      std::unique_ptr<LineBackend> backend = make();
      if (!backend) return nullptr;
      return std::make_unique<FailsOnce>(std::move(backend));
    } catch (const std::exception& failure) {
      ReportLines(report, failure.what());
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

void Machine::CloseLine() {
  ports_.DrainAll();
  ports_.CloseAll();
}

bool Machine::Finish() {
  if (finished_) return finish_ok_;
  finished_ = true;
  const auto report_failure = [this](const std::string& message) {
    finish_ok_ = false;
    ReportLines(report_error_, message);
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

}  // namespace kova
