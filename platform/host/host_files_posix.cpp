// Every host call of the file layer sits in this file, so that another host's version can sit
// beside it.
#include "platform/host/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

namespace platform {

namespace {

// A basename longer than this is cut in the temporary's name, which must stay within the host's
// limit for one name.
constexpr std::size_t kTemporaryBaseLimit = 200;
constexpr int kTemporaryAttempts = 100;

std::string RandomSuffix() {
  static std::mt19937_64 generator{std::random_device{}()};
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
  return text;
}

}  // namespace

std::string HostFileName(const std::string& name) {
  std::string host = name;
  std::replace(host.begin(), host.end(), '\\', '/');
  // A name that ends in '.' is how a DOS user names a file without extension ("prog." is the file
  // prog), so the dots that end the last component go, unless the component is only dots ("..").
  const std::size_t start = host.rfind('/') == std::string::npos ? 0 : host.rfind('/') + 1;
  std::size_t end = host.size();
  while (end > start && host[end - 1] == '.') --end;
  if (end > start) host.resize(end);
  return host;
}

HostFileSystem::~HostFileSystem() {
  for (const auto& entry : open_) ::close(entry.first);
}

OpenResult HostFileSystem::Open(const std::string& name, OpenAccess access) {
  const int mode = access == OpenAccess::kReadOnly ? O_RDONLY : O_RDWR;
  // O_NONBLOCK keeps the open of a FIFO or device from waiting; it is cleared once the file is
  // known to be a regular one.
  const int fd = ::open(HostFileName(name).c_str(), mode | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    return {missing ? OpenError::kNotFound : OpenError::kOther, -1};
  }
  struct stat info {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return {OpenError::kOther, -1};
  }
  open_[fd] = false;
  return {OpenError::kNone, fd};
}

std::optional<std::size_t> HostFileSystem::Read(FileHandle file, void* buffer, std::size_t count) {
  if (!Known(file)) return std::nullopt;
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(file, bytes + done, count - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::optional<std::uint64_t> HostFileSystem::Seek(FileHandle file, std::int64_t offset,
                                                  SeekOrigin origin) {
  if (!Known(file)) return std::nullopt;
  int whence = SEEK_SET;
  if (origin == SeekOrigin::kCurrent) whence = SEEK_CUR;
  if (origin == SeekOrigin::kEnd) whence = SEEK_END;
  const off_t position = ::lseek(file, static_cast<off_t>(offset), whence);
  if (position < 0) return std::nullopt;
  return static_cast<std::uint64_t>(position);
}

std::optional<std::size_t> HostFileSystem::Write(FileHandle file, const void* buffer,
                                                 std::size_t count) {
  if (!Known(file)) return std::nullopt;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t put = ::write(file, bytes + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (done == 0) return std::nullopt;
      break;  // a full disk (or another error) after some bytes: report those
    }
    done += static_cast<std::size_t>(put);
  }
  return done;
}

bool HostFileSystem::Close(FileHandle file) {
  auto found = open_.find(file);
  if (found == open_.end()) return false;
  const bool temporary = found->second;
  open_.erase(found);
  bool ok = true;
  if (temporary && ::fsync(file) != 0) ok = false;
  // On Linux the descriptor is released even when close reports EINTR.
  if (::close(file) != 0 && errno != EINTR) ok = false;
  return ok;
}

CreateResult HostFileSystem::CreateTemporaryBeside(const std::string& final_name) {
  const std::string host = HostFileName(final_name);
  const std::size_t cut = host.rfind('/');
  const std::string directory = cut == std::string::npos ? "" : host.substr(0, cut + 1);
  std::string base = cut == std::string::npos ? host : host.substr(cut + 1);
  if (base.size() > kTemporaryBaseLimit) base.resize(kTemporaryBaseLimit);
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    std::string name = directory + "." + base + "." + RandomSuffix() + ".tmp";
    const int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      open_[fd] = true;
      return {true, fd, std::move(name)};
    }
    if (errno != EEXIST) break;
  }
  return {};
}

bool HostFileSystem::Rename(const std::string& from, const std::string& to) {
  return ::rename(HostFileName(from).c_str(), HostFileName(to).c_str()) == 0;
}

bool HostFileSystem::Remove(const std::string& name) {
  return ::unlink(HostFileName(name).c_str()) == 0;
}

}  // namespace platform
