// The serial device bridge on Windows: every host call of the bridge is in this file. The
// device is a communications resource (\\.\COM1); its line settings are the DCB, with no flow
// control of any kind; DTR and RTS follow the UART through EscapeCommFunction; writes are
// synchronous with a short total time-out, so that every blocking step looks at the interrupt
// flag and at the send time-out between calls.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/host/win_api.h"
#include "platform/interrupt.h"
#include "platform/run_end.h"
#include "platform/serial/serial_backend.h"
#include "platform/serial/serial_line_format.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Collected bytes go out whenever this many are waiting: a few host writes per 1 KiB block
// instead of one per byte, and little enough that the progress shown follows the line closely.
constexpr std::size_t kWriteChunkBytes = 4096;
// The total time-out of one write call: how long it may block before the interrupt flag and the
// send time-out are looked at.
constexpr DWORD kWriteSliceMs = 50;
constexpr milliseconds kOutputQueuePoll{10};
// At the end of the run whatever is still collected gets this long to go out.
constexpr milliseconds kCloseTimeout{1000};

std::string Seconds(milliseconds duration) {
  const auto ms = duration.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

std::string HostReason(DWORD error) { return WindowsErrorText(error); }

std::string SetDeviceHint(const std::string& com_name) {
  return "set KOVA_" + com_name +
         " to the emulator's serial device, e.g. \\\\.\\COM5 as the Device Manager lists it "
         "under Ports";
}

std::string OpenHint(DWORD error, const std::string& com_name) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return "another program is using it";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
      return SetDeviceHint(com_name);
    default:
      return "check the device, or set KOVA_" + com_name + " to the emulator's serial device";
  }
}

// No flow control of any kind, no byte replaced or dropped, no abort on a line error; the rate
// and the character format are left as they are.
void MakeRaw(DCB& settings) {
  settings.fBinary = TRUE;
  settings.fParity = FALSE;
  settings.fOutxCtsFlow = FALSE;
  settings.fOutxDsrFlow = FALSE;
  settings.fDsrSensitivity = FALSE;
  settings.fTXContinueOnXoff = TRUE;
  settings.fOutX = FALSE;
  settings.fInX = FALSE;
  settings.fErrorChar = FALSE;
  settings.fNull = FALSE;
  settings.fAbortOnError = FALSE;
}

bool RawModeTaken(const DCB& actual) {
  return actual.fOutxCtsFlow == FALSE && actual.fOutxDsrFlow == FALSE && actual.fOutX == FALSE &&
         actual.fInX == FALSE && actual.fRtsControl != RTS_CONTROL_HANDSHAKE &&
         actual.fRtsControl != RTS_CONTROL_TOGGLE && actual.fDtrControl != DTR_CONTROL_HANDSHAKE;
}

// The modem-control outputs in the DCB, so that a change of the line keeps them as the UART set
// them.
void SetModemOutputs(DCB& settings, bool dtr, bool rts) {
  settings.fDtrControl = dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  settings.fRtsControl = rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
}

BYTE HostParity(Parity parity) {
  switch (parity) {
    case Parity::kOdd:
      return ODDPARITY;
    case Parity::kEven:
      return EVENPARITY;
    default:
      return NOPARITY;
  }
}

void ApplyFormat(DCB& settings, const SerialLineFormat& format) {
  settings.BaudRate = format.baud;
  settings.ByteSize = static_cast<BYTE>(format.data_bits);
  settings.Parity = HostParity(format.parity);
  settings.StopBits = format.stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  // Parity errors are not checked: nothing is read from the line.
  settings.fParity = FALSE;
}

bool FormatTaken(const DCB& actual, const DCB& wanted) {
  return actual.BaudRate == wanted.BaudRate && actual.ByteSize == wanted.ByteSize &&
         actual.Parity == wanted.Parity && actual.StopBits == wanted.StopBits &&
         RawModeTaken(actual);
}

class WinSerialBackend final : public LineBackend {
 public:
  explicit WinSerialBackend(SerialDeviceConfig config) : config_(std::move(config)) {
    pending_.reserve(kWriteChunkBytes);
  }
  ~WinSerialBackend() override { Close(); }
  WinSerialBackend(const WinSerialBackend&) = delete;
  WinSerialBackend& operator=(const WinSerialBackend&) = delete;

  void SetLine(std::uint16_t divisor, std::uint8_t line_control) override;
  void SetModemControl(bool dtr, bool rts) override;
  ModemInputs ReadModemInputs() override;
  bool TransmitterReady() override;
  void TransmitByte(std::uint8_t value) override;
  void ClearTransmitFifo() override;
  void Drain() override;
  void Close() override;

 private:
  enum class State { kNotOpened, kOpen, kOpenFailed, kClosed };

  bool EnsureOpen();
  void Open();
  void OpenFailed(const std::string& what, const std::string& hint);
  void ThrowIfUnusable() const;
  void Report(const std::string& line) const;
  [[noreturn]] void Fail(const std::string& what);
  std::string Where() const { return config_.com_name + " (" + config_.device + ")"; }

  void WritePending(milliseconds timeout);
  void WaitUntilSent(milliseconds timeout);

  SerialDeviceConfig config_;
  State state_ = State::kNotOpened;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::string unusable_reason_;  // why sends fail: the open failure or the link failure
  bool link_failed_ = false;
  bool modem_lines_reported_ = false;
  bool dtr_ = false;
  bool rts_ = false;
  std::vector<std::uint8_t> pending_;
};

bool WinSerialBackend::EnsureOpen() {
  if (state_ == State::kNotOpened) Open();
  return state_ == State::kOpen;
}

void WinSerialBackend::Open() {
  state_ = State::kOpenFailed;
  // No sharing: a second program opening the device would write into the upload.
  const HANDLE handle =
      ::CreateFileW(WideFromAnsi(config_.device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return OpenFailed("cannot open " + config_.device + ": " + HostReason(error),
                      OpenHint(error, config_.com_name));
  }
  handle_ = handle;
  DCB settings{};
  settings.DCBlength = sizeof settings;
  if (!::GetCommState(handle_, &settings)) {
    const DWORD error = ::GetLastError();
    return OpenFailed(config_.device + " is not a serial device (" + HostReason(error) + ")",
                      SetDeviceHint(config_.com_name));
  }
  MakeRaw(settings);
  // The line shows DTR and RTS only while the UART sets them.
  SetModemOutputs(settings, false, false);
  DCB taken{};
  taken.DCBlength = sizeof taken;
  if (!::SetCommState(handle_, &settings) || !::GetCommState(handle_, &taken)) {
    const DWORD error = ::GetLastError();
    return OpenFailed("cannot set " + config_.device + " to raw mode: " + HostReason(error),
                      OpenHint(error, config_.com_name));
  }
  if (!RawModeTaken(taken)) {
    return OpenFailed(config_.device + " did not take raw mode without flow control",
                      OpenHint(ERROR_INVALID_PARAMETER, config_.com_name));
  }
  // Reads never wait (nothing is read); a write returns after at most one slice with what the
  // device took by then.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.WriteTotalTimeoutConstant = kWriteSliceMs;
  if (!::SetCommTimeouts(handle_, &timeouts)) {
    const DWORD error = ::GetLastError();
    return OpenFailed("cannot set the time-outs of " + config_.device + ": " + HostReason(error),
                      OpenHint(error, config_.com_name));
  }
  ::EscapeCommFunction(handle_, CLRDTR);
  ::EscapeCommFunction(handle_, CLRRTS);
  state_ = State::kOpen;
}

void WinSerialBackend::OpenFailed(const std::string& what, const std::string& hint) {
  if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  state_ = State::kOpenFailed;
  unusable_reason_ = config_.com_name + ": " + what;
  Report(unusable_reason_ + "; " + hint);
}

void WinSerialBackend::Report(const std::string& line) const {
  if (config_.report_line) {
    config_.report_line(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }
}

void WinSerialBackend::ThrowIfUnusable() const {
  if (state_ == State::kClosed) throw LinkFailed{Where() + ": the device is closed"};
  if (state_ == State::kOpenFailed || link_failed_) throw LinkFailed{unusable_reason_};
}

void WinSerialBackend::Fail(const std::string& what) {
  link_failed_ = true;
  unusable_reason_ = Where() + ": " + what;
  throw LinkFailed{unusable_reason_};
}

void WinSerialBackend::SetLine(std::uint16_t divisor, std::uint8_t line_control) {
  EnsureOpen();
  ThrowIfUnusable();
  // A refused line leaves the device as it was; the run ends on it all the same.
  const auto refuse = [this](const std::string& what) { throw LinkFailed{Where() + ": " + what}; };
  const SerialLineDecoding line = DecodeLineSettings(divisor, line_control);
  if (!line.format) refuse("cannot set the line: " + line.problem);
  const std::string wanted = DescribeLineFormat(*line.format);
  // What was sent at the old setting goes out at that setting.
  Drain();
  DCB previous{};
  previous.DCBlength = sizeof previous;
  if (!::GetCommState(handle_, &previous)) {
    const DWORD error = ::GetLastError();
    Fail("cannot read the line settings: " + HostReason(error));
  }
  DCB settings = previous;
  MakeRaw(settings);
  SetModemOutputs(settings, dtr_, rts_);
  ApplyFormat(settings, *line.format);
  if (!::SetCommState(handle_, &settings)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_INVALID_PARAMETER) refuse("the device did not take " + wanted);
    Fail("cannot set the line to " + wanted + ": " + HostReason(error));
  }
  DCB taken{};
  taken.DCBlength = sizeof taken;
  if (!::GetCommState(handle_, &taken)) {
    const DWORD error = ::GetLastError();
    Fail("cannot read the line settings: " + HostReason(error));
  }
  if (!FormatTaken(taken, settings)) {
    // The device chose something near instead: it must not stay that way.
    ::SetCommState(handle_, &previous);
    refuse("the device did not take " + wanted);
  }
}

void WinSerialBackend::SetModemControl(bool dtr, bool rts) {
  if (!EnsureOpen()) return;
  dtr_ = dtr;
  rts_ = rts;
  // A link without modem lines refuses this; the probe reports that case.
  ::EscapeCommFunction(handle_, dtr ? SETDTR : CLRDTR);
  ::EscapeCommFunction(handle_, rts ? SETRTS : CLRRTS);
}

ModemInputs WinSerialBackend::ReadModemInputs() {
  if (!EnsureOpen()) return {};
  DWORD lines = 0;
  if (!::GetCommModemStatus(handle_, &lines)) {
    const DWORD error = ::GetLastError();
    if (config_.no_dsr) return {.cts = false, .dsr = true, .ri = false, .dcd = false};
    if (!modem_lines_reported_) {
      modem_lines_reported_ = true;
      if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED) {
        Report(config_.com_name + ": " + config_.device +
               " cannot report its modem lines (DSR); for a link without DSR set KOVA_" +
               config_.com_name + "=" + config_.device + ",nodsr");
      } else {
        Report(config_.com_name + ": cannot read the modem lines of " + config_.device + ": " +
               HostReason(error));
      }
    }
    return {};
  }
  return {.cts = (lines & MS_CTS_ON) != 0,
          .dsr = config_.no_dsr || (lines & MS_DSR_ON) != 0,
          .ri = (lines & MS_RING_ON) != 0,
          .dcd = (lines & MS_RLSD_ON) != 0};
}

bool WinSerialBackend::TransmitterReady() {
  // A device that cannot be used takes the byte, so that the send fails instead of waiting.
  return state_ != State::kOpen || link_failed_ || pending_.size() < kWriteChunkBytes;
}

void WinSerialBackend::TransmitByte(std::uint8_t value) {
  ThrowIfInterrupted();
  EnsureOpen();
  ThrowIfUnusable();
  pending_.push_back(value);
  if (pending_.size() >= kWriteChunkBytes) WritePending(config_.send_timeout);
}

void WinSerialBackend::ClearTransmitFifo() {
  pending_.clear();
  if (state_ == State::kOpen) ::PurgeComm(handle_, PURGE_TXABORT | PURGE_TXCLEAR);
}

void WinSerialBackend::Drain() {
  if (state_ == State::kNotOpened || state_ == State::kOpenFailed) return;  // nothing collected
  ThrowIfUnusable();
  WritePending(config_.send_timeout);
  WaitUntilSent(config_.send_timeout);
}

void WinSerialBackend::Close() {
  if (state_ != State::kOpen) {
    state_ = State::kClosed;
    return;
  }
  // After an interrupt nothing more goes out; otherwise what is collected gets a short while.
  bool all_sent = false;
  if (!link_failed_ && !InterruptRequested()) {
    try {
      WritePending(kCloseTimeout);
      WaitUntilSent(kCloseTimeout);
      all_sent = true;
    } catch (...) {  // NOLINT(bugprone-empty-catch): best effort at the end of the run
    }
  }
  pending_.clear();
  // Nothing left queued, so that closing does not wait for a stuck device.
  if (!all_sent) ::PurgeComm(handle_, PURGE_TXABORT | PURGE_TXCLEAR);
  ::EscapeCommFunction(handle_, CLRDTR);
  ::EscapeCommFunction(handle_, CLRRTS);
  ::CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  state_ = State::kClosed;
}

void WinSerialBackend::WritePending(milliseconds timeout) {
  std::size_t written = 0;
  try {
    auto last_progress = Clock::now();
    while (written < pending_.size()) {
      ThrowIfInterrupted();
      DWORD put = 0;
      const DWORD ask = static_cast<DWORD>(pending_.size() - written);
      const bool ok = ::WriteFile(handle_, pending_.data() + written, ask, &put, nullptr) != 0;
      const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
      if (config_.on_host_write) config_.on_host_write(put);
      written += put;
      if (put > 0) last_progress = Clock::now();
      // A write that ran out of its slice reports what went out; some drivers call it an error.
      if (!ok && error != ERROR_SEM_TIMEOUT && error != WAIT_TIMEOUT) Fail(HostReason(error));
      if (put == 0 && Clock::now() - last_progress >= timeout) {
        Fail("the device took no byte for " + Seconds(timeout));
      }
    }
  } catch (...) {
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(written));
    throw;
  }
  pending_.clear();
}

// FlushFileBuffers alone could wait for ever on a stuck device, so the driver's queue is watched
// first.
void WinSerialBackend::WaitUntilSent(milliseconds timeout) {
  auto last_progress = Clock::now();
  DWORD last_queued = MAXDWORD;
  for (;;) {
    ThrowIfInterrupted();
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(handle_, &errors, &status)) {
      const DWORD error = ::GetLastError();
      Fail(HostReason(error));
    }
    if (status.cbOutQue == 0) break;
    if (status.cbOutQue < last_queued) {
      last_queued = status.cbOutQue;
      last_progress = Clock::now();
    } else if (Clock::now() - last_progress >= timeout) {
      Fail("the device sent no byte for " + Seconds(timeout));
    }
    std::this_thread::sleep_for(kOutputQueuePoll);
  }
  if (!::FlushFileBuffers(handle_)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED) return;  // cannot tell
    Fail(HostReason(error));
  }
}

}  // namespace

std::unique_ptr<LineBackend> MakeSerialDeviceBackend(const SerialDeviceConfig& config) {
  return std::make_unique<WinSerialBackend>(config);
}

}  // namespace platform
