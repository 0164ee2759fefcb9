#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace platform {

// The host calls behind the built-in emulator's memory file and log, one source file per host
// family. Reasons are the host's own text, for the user.

struct MemoryFileLook {
  enum class Kind { kMissing, kRegular, kNotRegular, kError };
  Kind kind = Kind::kError;
  std::uint64_t size = 0;  // kRegular
  std::string reason;      // kError
};
MemoryFileLook LookAtMemoryFile(const std::string& path);

// Fills `into` from the start of the file; false with the reason when it cannot (the file shrank
// meanwhile, among others).
bool ReadMemoryFile(const std::string& path, std::span<std::uint8_t> into, std::string& reason);

// Replaces the file by `bytes` in one step, through a temporary file beside it that is flushed to
// the disk first; on POSIX an existing file's permission bits are kept. Empty on success, else
// the reason.
std::string ReplaceMemoryFile(const std::string& path, std::span<const std::uint8_t> bytes);

// The local time as "2024-05-01 14:03:59", for the log.
std::string LocalTimeNow();

}  // namespace platform
