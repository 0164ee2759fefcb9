#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform {

inline constexpr std::size_t kEmulatorMemorySize = 131072;
inline constexpr std::size_t kEmulatorBlockSize = 1024;

// What the emulator found wrong; each is counted.
enum class EmulatorError {
  kComplement,         // a command byte not followed by its ones' complement
  kFrameSum,           // a frame whose sum byte does not match its 256 bytes
  kLine,               // a byte sent while the line was not 115,200 baud 8N1
  kUnknownCommand,     // a command byte with no meaning
  kMisplacedCommand,   // a known command where it cannot apply (06h not after 03h, ...)
  kBlockOutsideLoad,   // a data block with no load started
  kBlockBeyondDevice,  // a data block past the end of the announced device
  kIncomplete,         // the run ended inside a command or a data block
  kOverrun,            // a byte written while the transmit FIFO was full, lost
};
inline constexpr std::size_t kEmulatorErrorKinds = 9;

const char* Describe(EmulatorError error);

struct EmulatorEvent {
  enum class Kind {
    kResetPulse,     // 01h
    kHoldReset,      // 02h
    kLoadStart,      // 03h
    kLoadEnd,        // 04h
    kReleaseReset,   // 05h
    kDevice128K,     // 06h right after 03h
    kDevice64K,      // 07h right after 03h
    kHighBank,       // 07h after blocks of a 128 KiB load: the load address moves to 65,536
    kFill,           // 08h
    kAddressMask,    // the command byte after 06h/07h with bit 6 set
    kBlocksStored,   // `count` consecutive blocks stored from `address`
    kBlockRejected,  // a block not stored because of `error`, meant for `address`
    kError,          // `count` errors of kind `error` in a row; `value` the byte concerned
  };
  Kind kind = Kind::kError;
  std::uint8_t value = 0;
  std::uint32_t address = 0;
  std::uint32_t count = 1;
  EmulatorError error = EmulatorError::kComplement;
};

// The built-in EPROM emulator's receiving side, as a pure state machine over the bytes that
// arrive on the line: the command pairs (a byte and its ones' complement) and the data blocks
// (09h F6h and four frames of 256 bytes and their sum), with the 128 KiB memory they load.
class EmulatorProtocol {
 public:
  // Memory filled with FFh.
  EmulatorProtocol();
  // Memory as given; throws std::invalid_argument unless it is kEmulatorMemorySize bytes.
  explicit EmulatorProtocol(std::span<const std::uint8_t> memory);

  // One byte that arrived on a correctly set line.
  void TakeByte(std::uint8_t value);
  // Bytes that arrived on a correctly set line, in order; the same as TakeByte for each, with the
  // frame data taken in runs.
  void TakeBytes(std::span<const std::uint8_t> bytes);
  // One byte sent while the line was set otherwise; it does not reach the receiver.
  void CountLineError();
  // One byte that the UART could not take (its transmit FIFO was full); it never went out.
  void CountOverrun();
  // The run is over: a command or block left unfinished is counted.
  void EndOfStream();

  std::span<const std::uint8_t> memory() const { return memory_; }
  bool memory_changed() const { return memory_changed_; }
  bool target_held_in_reset() const { return held_in_reset_; }
  bool load_active() const { return load_active_; }
  std::uint32_t load_address() const { return load_address_; }
  std::uint32_t bytes_taken() const { return bytes_taken_; }
  std::uint32_t blocks_stored() const { return blocks_stored_; }
  std::uint32_t blocks_rejected() const { return blocks_rejected_; }
  std::uint32_t errors(EmulatorError kind) const {
    return error_counts_[static_cast<std::size_t>(kind)];
  }
  std::uint32_t total_errors() const;
  // Every command taken, every run of stored blocks and every error, in order.
  const std::vector<EmulatorEvent>& events() const { return events_; }

 private:
  enum class State { kCommand, kComplement, kFrameData, kFrameSum };

  void TakeFrameRun(std::span<const std::uint8_t> bytes);
  void TakeCommandByte(std::uint8_t value);
  void TakeComplement(std::uint8_t value);
  void RunCommand(std::uint8_t command);
  void TakeFrameSum(std::uint8_t value);
  void FinishBlock();
  void RejectBlock(EmulatorError reason);
  void AddEvent(EmulatorEvent::Kind kind, std::uint8_t value = 0);
  void CountError(EmulatorError error, std::uint8_t value = 0);

  std::vector<std::uint8_t> memory_;
  bool memory_changed_ = false;
  bool held_in_reset_ = false;

  State state_ = State::kCommand;
  std::uint8_t pending_command_ = 0;

  bool load_active_ = false;
  bool just_started_load_ = false;  // the previous command was 03h
  bool mask_may_follow_ = false;    // the previous command was 06h or 07h right after 03h
  std::uint32_t device_size_ = kEmulatorMemorySize;
  bool device_128k_ = false;
  std::uint32_t load_address_ = 0;
  std::uint32_t blocks_in_load_ = 0;

  // The block being received.
  bool block_header_ok_ = false;
  bool block_sums_ok_ = true;
  std::size_t block_fill_ = 0;  // bytes of the block received so far
  std::uint8_t frame_sum_ = 0;
  std::array<std::uint8_t, kEmulatorBlockSize> block_{};

  std::uint32_t bytes_taken_ = 0;
  std::uint32_t blocks_stored_ = 0;
  std::uint32_t blocks_rejected_ = 0;
  std::array<std::uint32_t, kEmulatorErrorKinds> error_counts_{};
  std::vector<EmulatorEvent> events_;
};

// The account of one run for the emulator's log: one line per event (runs of blocks and repeated
// errors on one line), then the totals and whether the target is held in reset. Every line ends
// with '\n'.
std::string FormatAccount(const EmulatorProtocol& protocol);

}  // namespace platform
