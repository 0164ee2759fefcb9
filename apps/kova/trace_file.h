#pragma once

#include <array>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

#include "platform/files.h"

namespace kova {

// The file KOVA_TRACE names, written as every other file kova writes: into a temporary file beside
// it while the run goes on, and renamed over it when the run ends, so that a link at that name is
// replaced, never followed, and a trace that could not be written whole replaces nothing.
class TraceFile final : private std::streambuf {
 public:
  // Makes the temporary file; null, with the host's reason in `reason`, when it cannot be made.
  static std::unique_ptr<TraceFile> Create(platform::FileSystem& files, const std::string& path,
                                           std::string& reason);
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;
  ~TraceFile() override;  // removes the temporary file unless Commit ran

  std::ostream& stream() { return stream_; }
  // Writes what is still buffered, closes the temporary file and renames it over the name. Empty,
  // or the host's reason for the first step that failed; the temporary file is then removed and
  // the name keeps what it held. Only the first call does anything.
  std::string Commit();

 private:
  TraceFile(platform::FileSystem& files, std::string path, platform::CreateResult temporary);
  int overflow(int c) override;
  int sync() override;
  // Hands the buffered bytes to the file; false once a write has failed.
  bool WriteBuffered();

  platform::FileSystem& files_;
  std::string path_;
  platform::CreateResult temporary_;
  std::string failure_;  // the reason of the first write that failed
  bool committed_ = false;
  std::array<char, 64 * 1024> buffer_{};
  std::ostream stream_{this};
};

}  // namespace kova
