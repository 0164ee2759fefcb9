#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/serial/rfc2217_com_port.h"
#include "platform/serial/rfc2217_telnet.h"

namespace platform {

// The client side of one RFC 2217 connection, with no host call: what the server sends goes in
// through Receive, and everything to send collects in outgoing() in order, for the connection to
// take from its front. Data bytes that the server passes on from the device's receive side are
// counted and dropped: nothing reads them.
class Rfc2217Session final : private telnet::StreamSink {
 public:
  // The opening negotiation goes out.
  void Start();
  void Receive(std::span<const std::uint8_t> bytes);

  void QueueData(std::span<const std::uint8_t> data);
  void QueueRequest(const std::vector<std::uint8_t>& body);

  std::vector<std::uint8_t>& outgoing() { return outgoing_; }

  // The server's answers to COM-PORT-OPTION (WILL 44): none yet, agreed or refused.
  bool ComPortAnswered() const { return options_.LocalAnswered(telnet::kComPortOption); }
  bool ComPortAgreed() const { return options_.LocalEnabled(telnet::kComPortOption); }
  bool BinaryAnswered() const { return options_.LocalAnswered(telnet::kBinary); }

  // How many answers of a kind have come, and the last one's value.
  std::size_t AnswerCount(com_port::AnswerKind kind) const { return Slot(kind).count; }
  std::uint32_t LastAnswer(com_port::AnswerKind kind) const { return Slot(kind).value; }

  std::size_t data_received() const { return data_received_; }

 private:
  struct AnswerSlot {
    std::size_t count = 0;
    std::uint32_t value = 0;
  };
  static constexpr std::size_t kKinds = std::size_t(com_port::AnswerKind::kPurge) + 1;

  void OnData(std::uint8_t value) override;
  void OnOption(std::uint8_t verb, std::uint8_t option) override;
  void OnSubnegotiation(std::uint8_t option, std::span<const std::uint8_t> body) override;
  const AnswerSlot& Slot(com_port::AnswerKind kind) const { return answers_[std::size_t(kind)]; }

  telnet::StreamReader reader_;
  telnet::OptionNegotiation options_;
  std::vector<std::uint8_t> outgoing_;
  std::array<AnswerSlot, kKinds> answers_{};
  std::size_t data_received_ = 0;
};

}  // namespace platform
