#include "platform/serial/rfc2217_backend.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/interrupt.h"
#include "platform/run_end.h"
#include "platform/serial/collecting_serial_backend.h"
#include "platform/serial/rfc2217_com_port.h"
#include "platform/serial/rfc2217_connection.h"
#include "platform/serial/rfc2217_line_account.h"
#include "platform/serial/rfc2217_session.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using com_port::AnswerKind;
using com_port::Command;
using std::chrono::milliseconds;

// How long one wait lasts before the interrupt flag and the time-outs are looked at.
constexpr milliseconds kWaitSlice{50};
// While sending, the server is asked for its rate this often: an answer that does not come within
// the send time-out shows a server that has stopped.
constexpr milliseconds kLivenessInterval{1000};
// The bytes sent in one piece while the window is open, unless fewer are waiting.
constexpr std::size_t kSendPiece = 256;
// Answers to the server that it does not read cannot pile up beyond this.
constexpr std::size_t kMaxUnsent = 65536;

constexpr std::size_t kLineKinds = 5;
constexpr AnswerKind kLineAnswers[kLineKinds] = {AnswerKind::kBaudRate, AnswerKind::kDataSize,
                                                 AnswerKind::kParity, AnswerKind::kStopSize,
                                                 AnswerKind::kFlowControl};

class Rfc2217Backend final : public CollectingSerialBackend {
 public:
  explicit Rfc2217Backend(const Rfc2217Config& config)
      : CollectingSerialBackend(config.serial), net_(config) {}
  ~Rfc2217Backend() override { Close(); }
  Rfc2217Backend(const Rfc2217Backend&) = delete;
  Rfc2217Backend& operator=(const Rfc2217Backend&) = delete;

 private:
  enum class Outcome { kDone, kTimedOut, kInterrupted, kFailed };

  std::optional<OpenFailure> OpenDevice() override;
  bool HasRate(std::uint32_t baud) const override { return baud > 0; }
  LineResult SetHostLine(const SerialLineFormat& format) override;
  void SetHostModemControl(bool dtr, bool rts) override;
  ModemRead ReadHostModemLines() override;
  HostWrite WriteSome(const std::uint8_t* data, std::size_t size) override;
  std::optional<std::size_t> QueuedOutput() override;
  void FinishSending() override;
  void DiscardOutput() override;
  void CloseDevice() override;

  OpenFailure ConnectFailure(const std::string& reason) const;
  void SetModemOutputs(bool dtr, bool rts);
  void Request(const std::vector<std::uint8_t>& body, std::optional<AnswerKind> answer);
  bool Answered(AnswerKind kind) const;
  std::optional<std::string> SendQueued();
  std::optional<std::string> ReceiveAll();
  std::optional<std::string> Exchange(milliseconds wait);
  Outcome WaitUntil(const std::function<bool()>& done, Clock::time_point deadline,
                    std::string& failure);
  std::optional<std::string> CheckLiveness(Clock::time_point now);
  std::string Silence() const {
    return "the server answered nothing for " + DurationText(config().send_timeout);
  }

  Rfc2217Config net_;
  std::unique_ptr<NetworkConnection> connection_;
  Rfc2217Session session_;
  LineTimeAccount account_{SerialLineFormat{115200, 8, Parity::kNone, 1}};
  std::optional<std::string> broken_;  // why the connection no longer works
  std::size_t requested_[std::size_t(AnswerKind::kPurge) + 1] = {};
  Clock::time_point last_query_{};
  bool polls_unanswered_ = false;
};

CollectingSerialBackend::OpenFailure Rfc2217Backend::ConnectFailure(
    const std::string& reason) const {
  return {"cannot connect to " + net_.address.Text() + ": " + reason,
          "check that the RFC 2217 server runs there, or set KOVA_" + config().com_name +
              " to rfc2217://HOST:PORT of the server"};
}

std::optional<CollectingSerialBackend::OpenFailure> Rfc2217Backend::OpenDevice() {
  const Clock::time_point deadline = Clock::now() + net_.connect_timeout;
  NetworkConnectResult connected = ConnectTcp(net_.address, net_.connect_timeout);
  if (!connected.connection) return ConnectFailure(connected.failure);
  connection_ = std::move(connected.connection);
  session_.Start();
  std::string failure;
  // The server answers in order, so the answer to COM-PORT-OPTION, asked last, comes last.
  switch (WaitUntil([this] { return session_.ComPortAnswered(); }, deadline, failure)) {
    case Outcome::kDone:
      break;
    case Outcome::kInterrupted:
      connection_.reset();
      throw Interrupted{};
    case Outcome::kFailed:
      connection_.reset();
      return ConnectFailure(failure);
    case Outcome::kTimedOut:
      connection_.reset();
      return ConnectFailure("the server did not answer the Telnet negotiation within " +
                            DurationText(net_.connect_timeout));
  }
  if (!session_.ComPortAgreed()) {
    connection_.reset();
    return OpenFailure{net_.address.Text() + " refused COM-PORT-OPTION: it does not serve a " +
                           "serial port with RFC 2217",
                       "serve the port with RFC 2217, e.g. accepter: telnet(rfc2217),tcp,PORT "
                       "in ser2net"};
  }
  SetModemOutputs(false, false);
  Request(com_port::ByteRequest(Command::kSetModemStateMask, com_port::kModemLinesMask),
          std::nullopt);
  SendQueued();
  return std::nullopt;
}

void Rfc2217Backend::Request(const std::vector<std::uint8_t>& body,
                             std::optional<AnswerKind> answer) {
  session_.QueueRequest(body);
  if (answer) ++requested_[std::size_t(*answer)];
}

// The server answers every request of a kind in order: all are answered when as many answers as
// requests have come.
bool Rfc2217Backend::Answered(AnswerKind kind) const {
  return session_.AnswerCount(kind) >= requested_[std::size_t(kind)];
}

std::optional<std::string> Rfc2217Backend::SendQueued() {
  if (broken_) return broken_;
  std::vector<std::uint8_t>& out = session_.outgoing();
  std::size_t sent = 0;
  while (sent < out.size()) {
    const NetworkConnection::Transfer transfer =
        connection_->Send(out.data() + sent, out.size() - sent);
    if (transfer.failure) broken_ = transfer.failure;
    if (transfer.bytes == 0) break;
    sent += transfer.bytes;
  }
  out.erase(out.begin(), out.begin() + std::ptrdiff_t(sent));
  if (!broken_ && out.size() > kMaxUnsent) broken_ = "the server does not read what it is sent";
  return broken_;
}

std::optional<std::string> Rfc2217Backend::ReceiveAll() {
  if (broken_) return broken_;
  std::uint8_t buffer[4096];
  // Bounded, so that a server that sends without end cannot hold the sender here.
  for (int read = 0; read < 16; ++read) {
    const NetworkConnection::Transfer transfer = connection_->Receive(buffer, sizeof buffer);
    if (transfer.failure) broken_ = transfer.failure;
    if (transfer.bytes == 0) break;
    session_.Receive({buffer, transfer.bytes});
  }
  return broken_;
}

// Sends what it can, waits at most `wait` for the server, takes what it sent and sends the
// answers that produced.
std::optional<std::string> Rfc2217Backend::Exchange(milliseconds wait) {
  if (SendQueued()) return broken_;
  if (wait > milliseconds::zero()) {
    if (auto failure = connection_->Wait(!session_.outgoing().empty(), wait)) broken_ = failure;
  }
  if (ReceiveAll()) return broken_;
  return SendQueued();
}

Rfc2217Backend::Outcome Rfc2217Backend::WaitUntil(const std::function<bool()>& done,
                                                  Clock::time_point deadline,
                                                  std::string& failure) {
  for (;;) {
    if (const auto broken = Exchange(milliseconds::zero())) {
      failure = *broken;
      return Outcome::kFailed;
    }
    if (done()) return Outcome::kDone;
    if (InterruptRequested()) return Outcome::kInterrupted;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return Outcome::kTimedOut;
    const auto left = std::chrono::ceil<milliseconds>(deadline - now);
    if (const auto broken = Exchange(std::min(left, kWaitSlice))) {
      failure = *broken;
      return Outcome::kFailed;
    }
  }
}

CollectingSerialBackend::LineResult Rfc2217Backend::SetHostLine(const SerialLineFormat& format) {
  const com_port::LineValues values = com_port::ValuesOf(format);
  Request(com_port::BaudRateRequest(values.baud), AnswerKind::kBaudRate);
  Request(com_port::ByteRequest(Command::kSetDataSize, values.data_size), AnswerKind::kDataSize);
  Request(com_port::ByteRequest(Command::kSetParity, values.parity), AnswerKind::kParity);
  Request(com_port::ByteRequest(Command::kSetStopSize, values.stop_size), AnswerKind::kStopSize);
  Request(com_port::ByteRequest(Command::kSetControl, com_port::kNoFlowControl),
          AnswerKind::kFlowControl);
  std::string failure;
  const auto all_answered = [this] {
    return std::all_of(std::begin(kLineAnswers), std::end(kLineAnswers),
                       [this](AnswerKind kind) { return Answered(kind); });
  };
  switch (WaitUntil(all_answered, Clock::now() + net_.answer_timeout, failure)) {
    case Outcome::kDone:
      break;
    case Outcome::kInterrupted:
      throw Interrupted{};
    case Outcome::kFailed:
      return {LineOutcome::kSetFailed, failure};
    case Outcome::kTimedOut:
      return {LineOutcome::kSetFailed,
              "the server did not confirm it within " + DurationText(net_.answer_timeout)};
  }
  const bool taken = session_.LastAnswer(AnswerKind::kBaudRate) == values.baud &&
                     session_.LastAnswer(AnswerKind::kDataSize) == values.data_size &&
                     session_.LastAnswer(AnswerKind::kParity) == values.parity &&
                     session_.LastAnswer(AnswerKind::kStopSize) == values.stop_size &&
                     session_.LastAnswer(AnswerKind::kFlowControl) == com_port::kNoFlowControl;
  if (!taken) return {LineOutcome::kNotTaken, {}};
  account_.SetFormat(format);
  return {};
}

void Rfc2217Backend::SetModemOutputs(bool dtr, bool rts) {
  if (config().on_modem_outputs) config().on_modem_outputs(dtr, rts);
  // A server whose port has no modem lines may leave these unanswered; that is no error.
  Request(com_port::ByteRequest(Command::kSetControl, dtr ? com_port::kDtrOn : com_port::kDtrOff),
          std::nullopt);
  Request(com_port::ByteRequest(Command::kSetControl, rts ? com_port::kRtsOn : com_port::kRtsOff),
          std::nullopt);
}

void Rfc2217Backend::SetHostModemControl(bool dtr, bool rts) {
  SetModemOutputs(dtr, rts);
  Exchange(milliseconds::zero());  // a broken connection fails the next send
}

// Some servers report the lines when asked with NOTIFY-MODEMSTATE, others when the mask is set
// again (ser2net 4): the poll does both, and the first report after it is the state now.
CollectingSerialBackend::ModemRead Rfc2217Backend::ReadHostModemLines() {
  if (!polls_unanswered_) {
    const std::size_t reports = session_.AnswerCount(AnswerKind::kModemState);
    Request(com_port::ByteRequest(Command::kSetModemStateMask, com_port::kModemLinesMask),
            std::nullopt);
    Request(com_port::ByteRequest(Command::kNotifyModemState, 0), std::nullopt);
    std::string failure;
    const Outcome outcome =
        WaitUntil([&] { return session_.AnswerCount(AnswerKind::kModemState) > reports; },
                  Clock::now() + net_.modem_poll_timeout, failure);
    if (outcome == Outcome::kFailed) return {ModemRead::Status::kFailed, {}, failure};
    if (outcome == Outcome::kTimedOut) polls_unanswered_ = true;
  } else if (const auto broken = Exchange(milliseconds::zero())) {
    return {ModemRead::Status::kFailed, {}, *broken};
  }
  if (session_.AnswerCount(AnswerKind::kModemState) == 0) {
    return {ModemRead::Status::kNotSupported, {}, {}};
  }
  const std::uint32_t state = session_.LastAnswer(AnswerKind::kModemState);
  return {ModemRead::Status::kRead,
          {.cts = (state & com_port::kCtsState) != 0,
           .dsr = (state & com_port::kDsrState) != 0,
           .ri = (state & com_port::kRingState) != 0,
           .dcd = (state & com_port::kCarrierState) != 0},
          {}};
}

// A server that has stopped takes bytes into the network's buffers for a long while: the answer
// to a regular question shows it is still there.
std::optional<std::string> Rfc2217Backend::CheckLiveness(Clock::time_point now) {
  if (!Answered(AnswerKind::kBaudRate)) {
    if (now - last_query_ >= config().send_timeout) return Silence();
    return std::nullopt;
  }
  if (now - last_query_ < kLivenessInterval) return std::nullopt;
  last_query_ = now;
  Request(com_port::BaudRateRequest(0), AnswerKind::kBaudRate);
  return std::nullopt;
}

CollectingSerialBackend::HostWrite Rfc2217Backend::WriteSome(const std::uint8_t* data,
                                                             std::size_t size) {
  if (const auto broken = Exchange(milliseconds::zero())) return {0, broken};
  Clock::time_point now = Clock::now();
  if (const auto silent = CheckLiveness(now)) return {0, silent};
  // What the connection has not taken yet goes first.
  if (!session_.outgoing().empty()) return {0, Exchange(kWaitSlice)};
  const std::size_t window = account_.BytesIn(net_.window);
  const auto until_room = account_.UntilRoom(std::min(size, kSendPiece), window, now);
  if (until_room > Clock::duration::zero()) {
    const auto wait = std::chrono::ceil<milliseconds>(until_room);
    if (const auto broken = Exchange(std::min(wait, kWaitSlice))) return {0, broken};
    now = Clock::now();
  }
  const std::size_t put = std::min(size, account_.Room(window, now));
  if (put == 0) return {};
  session_.QueueData({data, put});
  account_.Add(put, now);
  return {put, SendQueued()};
}

// The account tells to the nanosecond when the line runs empty: FinishSending waits for that
// itself rather than be polled.
std::optional<std::size_t> Rfc2217Backend::QueuedOutput() {
  if (const auto broken = Exchange(milliseconds::zero())) Fail(*broken);
  return std::nullopt;
}

// Until the account has run out, then until the server has answered a request sent after the
// last byte: one round trip more, which also shows that it has taken everything.
void Rfc2217Backend::FinishSending() {
  std::string failure;
  const Clock::time_point line_empty = Clock::now() + account_.Remaining(Clock::now());
  // Never done: it wakes at the deadline, exactly when the line has run empty.
  Outcome outcome = WaitUntil([] { return false; }, line_empty, failure);
  if (outcome == Outcome::kTimedOut) {
    Request(com_port::BaudRateRequest(0), AnswerKind::kBaudRate);
    last_query_ = Clock::now();
    const auto answered = [this] {
      return session_.outgoing().empty() && Answered(AnswerKind::kBaudRate);
    };
    outcome = WaitUntil(answered, last_query_ + config().send_timeout, failure);
  }
  switch (outcome) {
    case Outcome::kDone:
      return;
    case Outcome::kInterrupted:
      throw Interrupted{};
    case Outcome::kFailed:
      Fail(failure);
    case Outcome::kTimedOut:
      Fail(Silence());
  }
}

void Rfc2217Backend::DiscardOutput() {
  account_.Clear();
  if (broken_) return;
  Request(com_port::ByteRequest(Command::kPurgeData, com_port::kPurgeTransmit), std::nullopt);
  Exchange(milliseconds::zero());
}

// DTR and RTS stay as the UART left them: the connection just ends.
void Rfc2217Backend::CloseDevice() {
  if (!broken_) SendQueued();
  connection_.reset();
}

}  // namespace

std::unique_ptr<LineBackend> MakeRfc2217Backend(const Rfc2217Config& config) {
  return std::make_unique<Rfc2217Backend>(config);
}

}  // namespace platform
