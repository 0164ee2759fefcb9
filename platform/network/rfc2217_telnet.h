#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform::telnet {

inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;

inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kTimingMark = 6;
inline constexpr std::uint8_t kComPortOption = 44;

// A sub-negotiation longer than this is dropped whole: no message of the options spoken here
// comes near it.
inline constexpr std::size_t kMaxSubnegotiation = 64;

// What a Telnet stream holds, in the order it arrives.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  virtual void OnData(std::uint8_t value) = 0;
  // WILL, WONT, DO or DONT and its option.
  virtual void OnOption(std::uint8_t verb, std::uint8_t option) = 0;
  // IAC SB option body IAC SE, the body unescaped.
  virtual void OnSubnegotiation(std::uint8_t option, std::span<const std::uint8_t> body) = 0;
};

// Splits what the peer sends into data bytes, option commands and sub-negotiations; fed in pieces
// of any size, it gives the same result as fed whole. IAC IAC is a data byte FFh; other commands
// (NOP, GA, ...) are dropped; an IAC inside a sub-negotiation followed by anything but IAC or SE
// ends it unfinished and is read as a command.
class StreamReader {
 public:
  void Feed(std::span<const std::uint8_t> bytes, StreamSink& sink);

 private:
  enum class State { kData, kCommand, kOption, kSubOption, kSubBody, kSubCommand };
  void Step(std::uint8_t value, StreamSink& sink);
  void Command(std::uint8_t value, StreamSink& sink);

  State state_ = State::kData;
  std::uint8_t verb_ = 0;
  std::uint8_t sub_option_ = 0;
  bool sub_too_long_ = false;
  std::array<std::uint8_t, kMaxSubnegotiation> sub_body_{};
  std::size_t sub_size_ = 0;
};

// Data bytes as they go out: FFh doubled, and CR followed by NUL while the binary option is off.
void AppendData(std::span<const std::uint8_t> data, bool binary, std::vector<std::uint8_t>& out);
void AppendOption(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out);
void AppendSubnegotiation(std::uint8_t option, std::span<const std::uint8_t> body,
                          std::vector<std::uint8_t>& out);

// The options this client speaks: BINARY and SUPPRESS-GO-AHEAD both ways, COM-PORT-OPTION from
// this side. Every other request is refused, once per option and direction, so that a peer that
// keeps asking cannot make the answers grow without end. An answer goes out only when an option
// changes state (the peer's acknowledgement of a request of ours gets none).
class OptionNegotiation {
 public:
  // The requests that open the connection.
  void Start(std::vector<std::uint8_t>& out);
  void Receive(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out);

  // This side's option (WILL): on, and whether the peer has answered the request.
  bool LocalEnabled(std::uint8_t option) const { return local_[option].enabled; }
  bool LocalAnswered(std::uint8_t option) const { return local_[option].answered; }
  // The peer's option (DO).
  bool RemoteEnabled(std::uint8_t option) const { return remote_[option].enabled; }
  bool RemoteAnswered(std::uint8_t option) const { return remote_[option].answered; }

 private:
  struct Side {
    bool enabled = false;
    bool requested = false;
    bool answered = false;
    bool refused = false;  // a refusal of the peer's request has gone out
  };
  static bool WantedLocal(std::uint8_t option);
  static bool WantedRemote(std::uint8_t option);
  static void Agree(Side& side, std::uint8_t verb, std::uint8_t option,
                    std::vector<std::uint8_t>& out);
  static void Disagree(Side& side, std::uint8_t verb, std::uint8_t option,
                       std::vector<std::uint8_t>& out);

  std::array<Side, 256> local_{};
  std::array<Side, 256> remote_{};
};

}  // namespace platform::telnet
