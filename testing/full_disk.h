#pragma once

// A really full disk for end-to-end tests: a 64 KiB tmpfs mounted on a fresh directory, filled up
// on request, unmounted and removed when the object goes. Mounting needs root; a test skips when
// it cannot mount.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "testing/program_run.h"

namespace e2e {

namespace fs = std::filesystem;

// Writes through the host's calls, so that a write onto the full disk shows as a failure.
inline bool WriteBytes(const fs::path& path, const Bytes& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written =
      ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && written;
}

// A fresh directory under the system's temporary directory, removed with all it holds.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = (fs::temp_directory_path() / "kova-disk-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  ~TemporaryDirectory() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class FullDisk {
 public:
  // Mounts the tmpfs; nullptr with the reason in `why_not` when that is not possible here.
  static std::unique_ptr<FullDisk> Mount(std::string& why_not) {
    if (::geteuid() != 0) {
      why_not = "mounting a small tmpfs needs root";
      return nullptr;
    }
    auto disk = std::unique_ptr<FullDisk>(new FullDisk);
    if (disk->directory_.path().empty()) {
      why_not = "no temporary directory";
      return nullptr;
    }
    disk->root_ = disk->directory_.path() / "disk";
    std::error_code error;
    fs::create_directory(disk->root_, error);
    if (error ||
        ::mount("tmpfs", disk->root_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
      why_not = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
      return nullptr;
    }
    disk->mounted_ = true;
    return disk;
  }

  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;
  ~FullDisk() {
    if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
  }

  // The mounted file system's root.
  const fs::path& root() const { return root_; }
  // A directory beside the disk, on the ordinary file system.
  fs::path outside() const { return directory_.path(); }

  // Writes a filler file until the disk has no room for one more byte; false if it never fills.
  bool Fill() const {
    const int fd =
        ::open((root_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::vector<char> chunk(4096, 'f');
    bool full = false;
    for (int i = 0; i < 64 && !full; ++i) full = ::write(fd, chunk.data(), chunk.size()) <= 0;
    while (!full) full = ::write(fd, chunk.data(), 1) <= 0;
    ::close(fd);
    return full && !WriteBytes(root_ / "probe", {0});
  }

  // The names in the disk's root, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  FullDisk() = default;

  TemporaryDirectory directory_;
  fs::path root_;
  bool mounted_ = false;
};

}  // namespace e2e
