#pragma once

#include <cstdint>
#include <string>

namespace platform {

// What the host says about a path that is to be a serial device or an emulator's memory file,
// found without opening it (POSIX: stat and access, the user and group databases).
struct PathFacts {
  enum class Type { kMissing, kUnreadable, kCharacterDevice, kDirectory, kRegularFile, kOther };
  Type type = Type::kMissing;
  std::string reason;  // kUnreadable: why the host could not look ("Permission denied")

  // Whether the rest is known: on Windows, whether a port may be opened shows only by opening it.
  bool access_known = false;
  bool may_read_write = false;     // this user may open it for reading and writing
  std::uint32_t mode = 0;          // the permission bits, 0777
  std::string owner;               // the owner's user name, or its number when it has none
  std::string group;               // the group's name, or its number
  bool group_is_root = false;      // the superuser's group, which no user is to join for a device
  bool user_owns = false;          // this user owns it: the owner's bits are the ones that count
  bool session_has_group = false;  // this process has the group now
  bool user_listed_in_group = false;  // the group database lists this user in it
};

// "crw-rw----", as ls shows a character device with those bits.
std::string ModeText(const PathFacts& facts);

// Whether this user can open a character device, and when not, what stands in the way and what
// to do, for a message: "the device is crw-rw---- (owner root, group plugdev): add your user to
// the plugdev group and log in again". Only for a character device whose access is known.
struct DeviceAccess {
  bool can_open = false;
  std::string why_not;
};
DeviceAccess JudgeDeviceAccess(const PathFacts& facts);

// The host's facts about `path`. Never opens it, so a device that would block an open, or a FIFO,
// is safe to look at.
PathFacts LookAtPath(const std::string& path);

#ifndef _WIN32
// The host's answers that LookAtPath puts together, one call each, so that a test (which runs as
// the superuser, who may open every device) can answer for another user.
class HostAccounts {
 public:
  struct Status {
    int error = 0;  // the errno of a stat that failed, else 0
    PathFacts::Type type = PathFacts::Type::kMissing;
    std::uint32_t mode = 0;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
  };
  virtual ~HostAccounts() = default;
  virtual Status Stat(const std::string& path) const;        // stat, following links
  virtual bool MayReadWrite(const std::string& path) const;  // access(R_OK | W_OK)
  virtual std::uint32_t UserId() const;                      // getuid
  virtual std::string UserName(std::uint32_t uid) const;     // getpwuid, or the number
  virtual std::string GroupName(std::uint32_t gid) const;    // getgrgid, or the number
  virtual bool SessionHasGroup(std::uint32_t gid) const;     // getegid, getgroups
  virtual bool UserListedInGroup(std::uint32_t gid) const;   // getgrouplist for this user
};

PathFacts LookAtPathWith(const std::string& path, const HostAccounts& accounts);
#endif

}  // namespace platform
