#include "platform/emulator/eprom_emulator.h"

#include <fstream>
#include <stdexcept>
#include <vector>

#include "platform/emulator/memory_file.h"

namespace platform {
namespace {

constexpr std::uint8_t kLine8N1 = 0x03;

// The memory file's contents, or nullopt when it does not exist. Throws runtime_error otherwise.
std::optional<std::vector<std::uint8_t>> LoadMemoryFile(const EmulatorConfig& config) {
  const std::string where = config.com_name + ": the emulator memory file " + config.path;
  const MemoryFileLook look = LookAtMemoryFile(config.path);
  switch (look.kind) {
    case MemoryFileLook::Kind::kMissing:
      return std::nullopt;
    case MemoryFileLook::Kind::kError:
      throw std::runtime_error(where + " cannot be read: " + look.reason);
    case MemoryFileLook::Kind::kNotRegular:
      throw std::runtime_error(where + " is not a regular file");
    case MemoryFileLook::Kind::kRegular:
      break;
  }
  if (look.size != kEmulatorMemorySize) {
    throw std::runtime_error(where + " has " + std::to_string(look.size) +
                             " bytes, not 131072; remove it or name another file");
  }
  std::vector<std::uint8_t> memory(kEmulatorMemorySize);
  std::string reason;
  if (!ReadMemoryFile(config.path, memory, reason)) {
    throw std::runtime_error(where + " cannot be read: " + reason);
  }
  return memory;
}

EmulatorProtocol LoadProtocol(const EmulatorConfig& config, bool& existed) {
  std::optional<std::vector<std::uint8_t>> memory = LoadMemoryFile(config);
  existed = memory.has_value();
  if (!memory) return EmulatorProtocol();
  return EmulatorProtocol(*memory);
}

}  // namespace

EmulatorBackend::EmulatorBackend(EmulatorConfig config, ErrorSink report_error, LineTime* time)
    : config_(std::move(config)),
      report_error_(std::move(report_error)),
      protocol_(LoadProtocol(config_, file_existed_)) {
  if (!config_.fast) pacer_.emplace(time != nullptr ? *time : SteadyLineTime());
}

void EmulatorBackend::SetLine(std::uint16_t divisor, std::uint8_t line_control) {
  // Divisor 1 is 115,200 baud; LCR 03h is 8 data bits, no parity, 1 stop bit, no break.
  line_ok_ = divisor == 1 && line_control == kLine8N1;
  if (pacer_) pacer_->SetDivisor(divisor);
}

void EmulatorBackend::SetModemControl(bool dtr, bool /*rts*/) { dtr_ = dtr; }

ModemInputs EmulatorBackend::ReadModemInputs() { return ModemInputs{.dsr = dtr_}; }

bool EmulatorBackend::TransmitterReady() {
  if (!pacer_) return true;
  const auto arrive = [this](LineByte byte) { Arrive(byte); };
  pacer_->Collect(arrive);
  if (pacer_->HasRoom()) return true;
  pacer_->SleepUntilRoom();
  pacer_->Collect(arrive);
  return false;
}

void EmulatorBackend::TransmitByte(std::uint8_t value) {
  const LineByte byte{value, line_ok_};
  if (!pacer_) {
    Arrive(byte);
    return;
  }
  pacer_->Collect([this](LineByte done) { Arrive(done); });
  if (!pacer_->HasRoom()) {
    protocol_.CountOverrun();  // a 16550 drops a byte written to its full FIFO
    return;
  }
  pacer_->Push(byte);
}

TransmitSpace EmulatorBackend::LendTransmitSpace() {
  if (pacer_) return {};  // a paced line takes its bytes one at a time
  return {lent_.data(), lent_.data() + lent_.size()};
}

void EmulatorBackend::TakeLentBytes(std::size_t filled) {
  if (line_ok_) {
    protocol_.TakeBytes(std::span(lent_).first(filled));
    return;
  }
  for (std::size_t i = 0; i < filled; ++i) protocol_.CountLineError();
}

void EmulatorBackend::ClearTransmitFifo() {
  if (!pacer_) return;
  pacer_->Collect([this](LineByte byte) { Arrive(byte); });
  pacer_->DropNotStarted();
}

void EmulatorBackend::Drain() {
  if (!pacer_) return;
  pacer_->SleepUntilEmpty();
  pacer_->Collect([this](LineByte byte) { Arrive(byte); });
}

void EmulatorBackend::Arrive(LineByte byte) {
  if (byte.framed) {
    protocol_.TakeByte(byte.value);
  } else {
    protocol_.CountLineError();
  }
}

void EmulatorBackend::Close() {
  if (closed_) return;
  closed_ = true;
  // Whatever is still in the FIFO goes out without waiting: the chip sends it on its own.
  if (pacer_) pacer_->Flush([this](LineByte byte) { Arrive(byte); });
  protocol_.EndOfStream();
  if (protocol_.memory_changed() || !file_existed_) SaveMemory();
  AppendAccount();
}

void EmulatorBackend::SaveMemory() {
  const std::string reason = ReplaceMemoryFile(config_.path, protocol_.memory());
  if (!reason.empty()) {
    report_error_(config_.com_name + ": cannot save the emulator memory to " + config_.path + ": " +
                  reason);
    return;
  }
  file_existed_ = true;
}

void EmulatorBackend::AppendAccount() {
  const std::string log_path = config_.path + ".log";
  std::ofstream log(log_path, std::ios::app | std::ios::binary);
  log << "=== " << LocalTimeNow() << ", " << config_.com_name << " ===\n"
      << FormatAccount(protocol_) << '\n';
  log.flush();
  if (!log) report_error_(config_.com_name + ": cannot write the emulator log " + log_path);
}

}  // namespace platform
