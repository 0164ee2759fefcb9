// The host calls of the port listing on POSIX: stat, readlink, directory listings and sysfs
// attribute files. No device node is ever opened.
#include <algorithm>
#include <fstream>
#include <map>
#include <system_error>

#include "apps/kova/port_list.h"

namespace kova {

namespace {

namespace fs = std::filesystem;

// The first line of a sysfs attribute; empty when there is none.
std::string Attribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

// Each device that a link of /dev/serial/by-id leads to, with the link.
std::map<std::string, std::string> StableNames(const fs::path& dev_root) {
  std::map<std::string, std::string> names;
  const fs::path by_id = dev_root / "serial" / "by-id";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(by_id, error)) {
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (error) continue;
    const fs::path device = (target.is_absolute() ? target : by_id / target).lexically_normal();
    names.emplace(device.string(), entry.path().string());
  }
  return names;
}

// A tty with hardware behind it: it has a device link, and a UART port says what it is (a
// phantom legacy port is of type 0).
bool HasHardware(const fs::path& tty) {
  std::error_code error;
  if (!fs::exists(tty / "device", error)) return false;
  return !fs::exists(tty / "type", error) || Attribute(tty / "type") != "0";
}

// The USB device above the tty's device in sysfs, described by its ids and names; empty when
// the port is not on USB.
std::string UsbDescriptionOf(const fs::path& tty, const fs::path& sys_root) {
  std::error_code error;
  const fs::path root = fs::canonical(sys_root, error);
  fs::path at = fs::canonical(tty / "device", error);
  if (error) return {};
  for (; at != root && at.has_relative_path() && at != at.parent_path(); at = at.parent_path()) {
    if (fs::exists(at / "idVendor", error) && fs::exists(at / "idProduct", error)) {
      return UsbDescription(Attribute(at / "idVendor"), Attribute(at / "idProduct"),
                            Attribute(at / "manufacturer"), Attribute(at / "product"));
    }
  }
  return {};
}

}  // namespace

std::vector<SerialDevice> FindSerialDevices(const fs::path& dev_root, const fs::path& sys_root,
                                            const LookAt& look) {
  std::map<std::string, std::string> stable = StableNames(dev_root);
  std::map<std::string, SerialDevice> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(sys_root / "class" / "tty", error)) {
    if (!HasHardware(entry.path())) continue;
    const std::string device = (dev_root / entry.path().filename()).string();
    const auto link = stable.find(device);
    found[device] = {device,
                     link == stable.end() ? std::string() : link->second,
                     UsbDescriptionOf(entry.path(), sys_root),
                     {}};
  }
  // A link to a device that sysfs does not show still names a serial device.
  for (const auto& [device, link] : stable) {
    if (!found.count(device)) found[device] = {device, link, {}, {}};
  }
  std::vector<SerialDevice> devices;
  for (auto& [device, entry] : found) {
    entry.facts = look(device);
    devices.push_back(std::move(entry));
  }
  return devices;
}

std::vector<SerialDevice> FindSerialDevices() {
  return FindSerialDevices("/dev", "/sys", platform::LookAtPath);
}

}  // namespace kova
