#pragma once

// What the end-to-end tests of `kova --watch` do to the image file while the built kova watches
// it, and how they see each upload arrive: the built-in emulator on COM1 appends an account of
// each run to its log, after it has saved its memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "testing/program_run.h"

#ifdef _WIN32
#include "platform/host/win32.h"
#endif

namespace watch_test {

namespace fs = std::filesystem;
using e2e::Bytes;
using std::chrono::milliseconds;

// `length` bytes that differ from those of another `seed`.
inline Bytes Image(std::size_t length, std::uint8_t seed) {
  Bytes bytes(length);
  for (std::size_t k = 0; k < length; ++k) bytes[k] = std::uint8_t(k * 13 + k / 1024 + seed);
  return bytes;
}

inline void WriteSome(std::ofstream& out, const Bytes& bytes, std::size_t from, std::size_t to) {
  out.write(reinterpret_cast<const char*>(bytes.data() + from), std::streamsize(to - from));
  out.flush();
}

// Written again where it is, in one go.
inline void RewriteInPlace(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  WriteSome(out, bytes, 0, bytes.size());
}

// A new file written beside it and renamed over it, as a linker or ravlin does.
inline void RenameOver(const fs::path& path, const Bytes& bytes) {
  const fs::path temporary = path.parent_path() / (path.filename().string() + ".new");
  RewriteInPlace(temporary, bytes);
  fs::rename(temporary, path);
}

// Written in two halves with `pause` between them, and closed only after the second.
inline void WriteSlowly(const fs::path& path, const Bytes& bytes, milliseconds pause) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  WriteSome(out, bytes, 0, bytes.size() / 2);
  std::this_thread::sleep_for(pause);
  WriteSome(out, bytes, bytes.size() / 2, bytes.size());
}

// A whole file, read without standing in the way of kova replacing it meanwhile (on Windows a
// file open without FILE_SHARE_DELETE cannot be renamed over).
inline std::string ReadShared(const fs::path& path) {
#ifdef _WIN32
  const HANDLE file = ::CreateFileW(path.wstring().c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string text;
  char chunk[65536];
  DWORD count = 0;
  while (::ReadFile(file, chunk, sizeof chunk, &count, nullptr) && count > 0) {
    text.append(chunk, count);
  }
  ::CloseHandle(file);
  return text;
#else
  return e2e::ReadFile(path);
#endif
}

// The size of a file, asked of the folder without opening the file: an open file could not be
// replaced on Windows, and kova replaces the emulator's log at the end of each run. 0 when there
// is none.
inline std::uint64_t SizeUnopened(const fs::path& path) {
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.wstring().c_str(), GetFileExInfoStandard, &data)) return 0;
  return (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
#else
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
#endif
}

// The "blocks stored" of each account in the emulator's log, in order.
inline std::vector<int> StoredBlocks(const fs::path& log) {
  std::vector<int> blocks;
  std::istringstream lines(ReadShared(log));
  const std::string label = ", blocks stored: ";
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(label);
    if (line.rfind("bytes received: ", 0) == 0 && at != std::string::npos) {
      blocks.push_back(std::stoi(line.substr(at + label.size())));
    }
  }
  return blocks;
}

inline bool WaitUntil(const std::function<bool()>& done, milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

// Whether the emulator's memory starts with `image`.
inline bool MemoryHolds(const fs::path& memory, const Bytes& image) {
  const std::string held = ReadShared(memory);
  return held.size() >= image.size() &&
         std::equal(image.begin(), image.end(), held.begin(),
                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

// The images of the three changes, after a first one of 4 KiB: a rewrite in place (6 KiB), a
// rename over the file (3 KiB), and a slow writer (8 KiB, whose half would be 4 blocks).
inline std::vector<Bytes> ChangeImages() {
  return {Image(4096, 1), Image(6144, 2), Image(3072, 3), Image(8192, 4)};
}

// With the first image uploaded by the watch of `image`, makes the three changes, each once the
// upload before it has arrived, and checks that each arrived whole and only once.
inline void MakeThreeChanges(const fs::path& image, const fs::path& memory) {
  const fs::path log = memory.string() + ".log";
  const std::vector<Bytes> images = ChangeImages();
  const std::vector<std::function<void()>> changes{
      [&] { RewriteInPlace(image, images[1]); },
      [&] { RenameOver(image, images[2]); },
      [&] { WriteSlowly(image, images[3], milliseconds(400)); },
  };
  // Each run appends its account to the log; the log is read only once it has grown, when the
  // run is done with it and the watch waits for the next change.
  std::uint64_t log_size = 0;
  const auto arrived = [&](std::size_t count) {
    return WaitUntil(
        [&] {
          const std::uint64_t size = SizeUnopened(log);
          if (size == log_size) return false;
          log_size = size;
          std::this_thread::sleep_for(milliseconds(100));
          return StoredBlocks(log).size() >= count;
        },
        milliseconds(15000));
  };
  ASSERT_TRUE(arrived(1)) << "the first upload";
  EXPECT_TRUE(MemoryHolds(memory, images[0]));
  for (std::size_t change = 0; change < changes.size(); ++change) {
    SCOPED_TRACE("change " + std::to_string(change + 1));
    changes[change]();
    ASSERT_TRUE(arrived(change + 2));
    EXPECT_TRUE(MemoryHolds(memory, images[change + 1]));
  }
  // Nothing more comes; no upload ever held the slow writer's first half (4 blocks).
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_EQ(StoredBlocks(log), (std::vector<int>{4, 6, 3, 8}));
}

}  // namespace watch_test
