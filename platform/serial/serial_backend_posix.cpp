// The serial device bridge on POSIX hosts: every host call of the bridge is in this file.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/interrupt.h"
#include "platform/run_end.h"
#include "platform/serial/serial_backend.h"
#include "platform/serial/serial_line_format.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Collected bytes go out whenever this many are waiting: a few host writes per 1 KiB block
// instead of one per byte, and little enough that the progress shown follows the line closely.
constexpr std::size_t kWriteChunkBytes = 4096;
// How long one wait for the device lasts before the interrupt flag and the time-out are looked at.
constexpr milliseconds kWaitSlice{50};
// A pseudo-terminal reports room for output that it then refuses; this pause keeps that from
// becoming a busy loop.
constexpr milliseconds kRefusedRoomPause{5};
constexpr milliseconds kOutputQueuePoll{10};
// At the end of the run whatever is still collected gets this long to go out.
constexpr milliseconds kCloseTimeout{1000};

std::string HostReason(int error) { return std::strerror(error); }

std::string Seconds(milliseconds duration) {
  const auto ms = duration.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

bool SameFlags(tcflag_t actual, tcflag_t wanted, tcflag_t mask) {
  return (actual & mask) == (wanted & mask);
}

// The terminal bits that raw mode sets or clears; the device's read-back must show all of them.
constexpr tcflag_t kRawInputFlags =
    IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK;
constexpr tcflag_t kRawOutputFlags = OPOST;
constexpr tcflag_t kRawLocalFlags = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
constexpr tcflag_t kRawControlFlags = CRTSCTS | CLOCAL | CREAD;
constexpr tcflag_t kFormatControlFlags = CSIZE | CSTOPB | PARENB | PARODD;

// No echo, no translation of any byte, no flow control of any kind, modem lines ignored for
// reception; the rate and the character format are left as they are.
void MakeRaw(termios& settings) {
  settings.c_iflag &= ~kRawInputFlags;
  settings.c_oflag &= ~kRawOutputFlags;
  settings.c_lflag &= ~kRawLocalFlags;
  settings.c_cflag &= ~CRTSCTS;
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
}

bool RawModeTaken(const termios& actual, const termios& wanted) {
  return SameFlags(actual.c_iflag, wanted.c_iflag, kRawInputFlags) &&
         SameFlags(actual.c_oflag, wanted.c_oflag, kRawOutputFlags) &&
         SameFlags(actual.c_lflag, wanted.c_lflag, kRawLocalFlags) &&
         SameFlags(actual.c_cflag, wanted.c_cflag, kRawControlFlags);
}

struct HostRate {
  std::uint32_t baud;
  speed_t speed;
};
constexpr HostRate kHostRates[] = {
    {115200, B115200}, {57600, B57600}, {38400, B38400}, {19200, B19200},
    {9600, B9600},     {4800, B4800},   {2400, B2400},   {1200, B1200},
    {600, B600},       {300, B300},     {150, B150},
};

std::optional<speed_t> HostSpeed(std::uint32_t baud) {
  for (const HostRate& rate : kHostRates) {
    if (rate.baud == baud) return rate.speed;
  }
  return std::nullopt;
}

tcflag_t HostCharacterSize(int data_bits) {
  switch (data_bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

void ApplyFormat(termios& settings, speed_t speed, const SerialLineFormat& format) {
  settings.c_cflag &= ~kFormatControlFlags;
  settings.c_cflag |= HostCharacterSize(format.data_bits);
  if (format.stop_bits == 2) settings.c_cflag |= CSTOPB;
  if (format.parity != Parity::kNone) settings.c_cflag |= PARENB;
  if (format.parity == Parity::kOdd) settings.c_cflag |= PARODD;
  // Parity errors are neither checked nor marked: nothing is read from the line.
  settings.c_iflag &= ~(INPCK | PARMRK);
  cfsetispeed(&settings, speed);
  cfsetospeed(&settings, speed);
}

bool FormatTaken(const termios& actual, const termios& wanted) {
  return SameFlags(actual.c_cflag, wanted.c_cflag, kFormatControlFlags) &&
         cfgetospeed(&actual) == cfgetospeed(&wanted) &&
         cfgetispeed(&actual) == cfgetispeed(&wanted) && RawModeTaken(actual, wanted);
}

std::string OpenHint(int error, const std::string& com_name) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "add your user to the dialout group and log in again";
    case EBUSY:
      return "another program is using it";
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
    case ENOTTY:
      return "set KOVA_" + com_name +
             " to the emulator's serial device, e.g. a name in /dev/serial/by-id/";
    default:
      return "check the device, or set KOVA_" + com_name + " to the emulator's serial device";
  }
}

class PosixSerialBackend final : public LineBackend {
 public:
  explicit PosixSerialBackend(SerialDeviceConfig config) : config_(std::move(config)) {
    pending_.reserve(kWriteChunkBytes);
  }
  ~PosixSerialBackend() override { Close(); }
  PosixSerialBackend(const PosixSerialBackend&) = delete;
  PosixSerialBackend& operator=(const PosixSerialBackend&) = delete;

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
  void OpenFailed(const std::string& what, int error);
  void ThrowIfUnusable() const;
  void Report(const std::string& line) const;
  [[noreturn]] void Fail(const std::string& what);
  std::string Where() const { return config_.com_name + " (" + config_.device + ")"; }

  void ChangeModemLines(int request, int lines);
  void WritePending(milliseconds timeout);
  bool WaitForRoom(milliseconds slice);
  void WaitUntilSent(milliseconds timeout);

  SerialDeviceConfig config_;
  State state_ = State::kNotOpened;
  int fd_ = -1;
  std::string unusable_reason_;  // why sends fail: the open failure or the link failure
  bool link_failed_ = false;
  bool modem_lines_reported_ = false;
  std::vector<std::uint8_t> pending_;
};

bool PosixSerialBackend::EnsureOpen() {
  if (state_ == State::kNotOpened) Open();
  return state_ == State::kOpen;
}

void PosixSerialBackend::Open() {
  state_ = State::kOpenFailed;
  const int fd = ::open(config_.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return OpenFailed("cannot open " + config_.device + ": " + HostReason(error), error);
  }
  fd_ = fd;
  // Exclusive use: a second program opening the device would write into the upload.
  ::ioctl(fd_, TIOCEXCL);
  // The open raised DTR and RTS; the line shows them only while the UART sets them.
  ChangeModemLines(TIOCMBIC, TIOCM_DTR | TIOCM_RTS);
  termios settings{};
  if (::tcgetattr(fd_, &settings) != 0) {
    const int error = errno;
    return OpenFailed(config_.device + " is not a serial device (" + HostReason(error) + ")",
                      error);
  }
  MakeRaw(settings);
  termios taken{};
  if (::tcsetattr(fd_, TCSANOW, &settings) != 0 || ::tcgetattr(fd_, &taken) != 0) {
    const int error = errno;
    return OpenFailed("cannot set " + config_.device + " to raw mode: " + HostReason(error), error);
  }
  if (!RawModeTaken(taken, settings)) {
    return OpenFailed(config_.device + " did not take raw mode without flow control", EINVAL);
  }
  state_ = State::kOpen;
}

void PosixSerialBackend::OpenFailed(const std::string& what, int error) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  state_ = State::kOpenFailed;
  unusable_reason_ = config_.com_name + ": " + what;
  Report(unusable_reason_ + "; " + OpenHint(error, config_.com_name));
}

void PosixSerialBackend::Report(const std::string& line) const {
  if (config_.report_line) {
    config_.report_line(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }
}

void PosixSerialBackend::ThrowIfUnusable() const {
  if (state_ == State::kClosed) throw LinkFailed{Where() + ": the device is closed"};
  if (state_ == State::kOpenFailed || link_failed_) throw LinkFailed{unusable_reason_};
}

void PosixSerialBackend::Fail(const std::string& what) {
  link_failed_ = true;
  unusable_reason_ = Where() + ": " + what;
  throw LinkFailed{unusable_reason_};
}

void PosixSerialBackend::SetLine(std::uint16_t divisor, std::uint8_t line_control) {
  EnsureOpen();
  ThrowIfUnusable();
  // A refused line leaves the device as it was; the run ends on it all the same.
  const auto refuse = [this](const std::string& what) { throw LinkFailed{Where() + ": " + what}; };
  const SerialLineDecoding line = DecodeLineSettings(divisor, line_control);
  if (!line.format) refuse("cannot set the line: " + line.problem);
  const std::string wanted = DescribeLineFormat(*line.format);
  const std::optional<speed_t> speed = HostSpeed(line.format->baud);
  if (!speed) refuse("cannot set the line to " + wanted + ": the host has no such rate");
  // What was sent at the old setting goes out at that setting.
  Drain();
  termios previous{};
  if (::tcgetattr(fd_, &previous) != 0) {
    const int error = errno;
    Fail("cannot read the line settings: " + HostReason(error));
  }
  termios settings = previous;
  ApplyFormat(settings, *speed, *line.format);
  termios taken{};
  if (::tcsetattr(fd_, TCSANOW, &settings) != 0 || ::tcgetattr(fd_, &taken) != 0) {
    const int error = errno;
    if (error == EINVAL) refuse("the device did not take " + wanted);
    Fail("cannot set the line to " + wanted + ": " + HostReason(error));
  }
  if (!FormatTaken(taken, settings)) {
    // The device chose something near instead: it must not stay that way.
    ::tcsetattr(fd_, TCSANOW, &previous);
    refuse("the device did not take " + wanted);
  }
}

void PosixSerialBackend::ChangeModemLines(int request, int lines) {
  // A link without modem lines (a pseudo-terminal) refuses this; the probe reports that case.
  ::ioctl(fd_, request, &lines);
}

void PosixSerialBackend::SetModemControl(bool dtr, bool rts) {
  if (!EnsureOpen()) return;
  const int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  const int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
  if (on != 0) ChangeModemLines(TIOCMBIS, on);
  if (off != 0) ChangeModemLines(TIOCMBIC, off);
}

ModemInputs PosixSerialBackend::ReadModemInputs() {
  if (!EnsureOpen()) return {};
  int lines = 0;
  if (::ioctl(fd_, TIOCMGET, &lines) != 0) {
    const int error = errno;
    if (config_.no_dsr) return {.cts = false, .dsr = true, .ri = false, .dcd = false};
    if (!modem_lines_reported_) {
      modem_lines_reported_ = true;
      if (error == ENOTTY || error == EINVAL) {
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
  return {.cts = (lines & TIOCM_CTS) != 0,
          .dsr = config_.no_dsr || (lines & TIOCM_DSR) != 0,
          .ri = (lines & TIOCM_RI) != 0,
          .dcd = (lines & TIOCM_CD) != 0};
}

bool PosixSerialBackend::TransmitterReady() {
  // A device that cannot be used takes the byte, so that the send fails instead of waiting.
  return state_ != State::kOpen || link_failed_ || pending_.size() < kWriteChunkBytes;
}

void PosixSerialBackend::TransmitByte(std::uint8_t value) {
  ThrowIfInterrupted();
  EnsureOpen();
  ThrowIfUnusable();
  pending_.push_back(value);
  if (pending_.size() >= kWriteChunkBytes) WritePending(config_.send_timeout);
}

void PosixSerialBackend::ClearTransmitFifo() {
  pending_.clear();
  if (state_ == State::kOpen) ::tcflush(fd_, TCOFLUSH);
}

void PosixSerialBackend::Drain() {
  if (state_ == State::kNotOpened || state_ == State::kOpenFailed) return;  // nothing collected
  ThrowIfUnusable();
  WritePending(config_.send_timeout);
  WaitUntilSent(config_.send_timeout);
}

void PosixSerialBackend::Close() {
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
  // Nothing left queued, so that closing does not wait for a stuck device. Only then: on a
  // pseudo-terminal this would also drop what the far end has not read yet.
  if (!all_sent) ::tcflush(fd_, TCOFLUSH);
  ChangeModemLines(TIOCMBIC, TIOCM_DTR | TIOCM_RTS);
  // A pseudo-terminal keeps its exclusive mark beyond the last close; the next run must open it.
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
  state_ = State::kClosed;
}

void PosixSerialBackend::WritePending(milliseconds timeout) {
  std::size_t written = 0;
  try {
    auto last_progress = Clock::now();
    bool room_reported = false;
    while (written < pending_.size()) {
      ThrowIfInterrupted();
      const ssize_t result = ::write(fd_, pending_.data() + written, pending_.size() - written);
      const int error = errno;
      if (config_.on_host_write) config_.on_host_write(result > 0 ? std::size_t(result) : 0);
      if (result > 0) {
        written += std::size_t(result);
        last_progress = Clock::now();
        room_reported = false;
        continue;
      }
      if (result < 0 && error == EINTR) continue;
      if (result < 0 && error != EAGAIN && error != EWOULDBLOCK) Fail(HostReason(error));
      if (Clock::now() - last_progress >= timeout) {
        Fail("the device took no byte for " + Seconds(timeout));
      }
      if (room_reported) std::this_thread::sleep_for(kRefusedRoomPause);
      room_reported = WaitForRoom(kWaitSlice);
    }
  } catch (...) {
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(written));
    throw;
  }
  pending_.clear();
}

bool PosixSerialBackend::WaitForRoom(milliseconds slice) {
  pollfd entry{.fd = fd_, .events = POLLOUT, .revents = 0};
  const int result = ::poll(&entry, 1, int(slice.count()));
  if (result < 0) {
    if (errno == EINTR) return false;
    Fail(HostReason(errno));
  }
  if (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) Fail("the device hung up");
  return (entry.revents & POLLOUT) != 0;
}

// tcdrain alone could wait for ever on a stuck device, so the driver's queue is watched first.
void PosixSerialBackend::WaitUntilSent(milliseconds timeout) {
  auto last_progress = Clock::now();
  int last_queued = INT_MAX;
  for (;;) {
    ThrowIfInterrupted();
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) {
      if (errno == EINTR) continue;
      if (errno == ENOTTY || errno == EINVAL) break;  // the driver cannot tell: tcdrain alone
      Fail(HostReason(errno));
    }
    if (queued <= 0) break;
    if (queued < last_queued) {
      last_queued = queued;
      last_progress = Clock::now();
    } else if (Clock::now() - last_progress >= timeout) {
      Fail("the device sent no byte for " + Seconds(timeout));
    }
    std::this_thread::sleep_for(kOutputQueuePoll);
  }
  while (::tcdrain(fd_) != 0) {
    if (errno != EINTR) Fail(HostReason(errno));
    ThrowIfInterrupted();
  }
}

}  // namespace

std::unique_ptr<LineBackend> MakeSerialDeviceBackend(const SerialDeviceConfig& config) {
  return std::make_unique<PosixSerialBackend>(config);
}

}  // namespace platform
