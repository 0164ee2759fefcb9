#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "apps/kova/port_setting.h"
#include "platform/host/device_access.h"

namespace kova {

// How the listing looks at a path: the host's look (platform::LookAtPath), or a test's.
using LookAt = std::function<platform::PathFacts(const std::string& path)>;

// Where COMn leads, as `kova --ports` shows it.
struct ComPortEntry {
  int com_number = 0;
  PortSetting setting;
  bool is_default = false;    // KOVA_COMn is not set
  platform::PathFacts facts;  // kDevice: the device; kEmulator: the memory file
  std::string folder;         // kEmulator: the memory file's folder
  platform::PathFacts folder_facts;
};

// A serial device of the host.
struct SerialDevice {
  std::string device;  // "/dev/ttyUSB0", "\\.\COM3"
  // Another path to the same device that stays the same when devices are plugged in another order
  // ("/dev/serial/by-id/usb-...-if00-port0"); empty when it has none, as on Windows, whose port
  // names stay with their ports already.
  std::string stable_name;
  std::string description;  // "USB 1234:5678 Maker Serial Adapter"; may be empty
  platform::PathFacts facts;
};

// COM1 to COM4 as the machine reads KOVA_COM1 to KOVA_COM4, each device and memory file (and the
// memory file's folder) looked at with `look`; a network port is not looked at.
std::vector<ComPortEntry> ComPortEntries(const GetEnv& get_env, const LookAt& look);

// "USB 1234:5678 Maker Serial Adapter": the ids, then the names the device gives, where it has
// them.
std::string UsbDescription(const std::string& vendor_id, const std::string& product_id,
                           const std::string& manufacturer, const std::string& product);

// The listing: a line for each COM port, then the host's serial devices ("none found" without).
// Each device says whether this user can open it; one that cannot has a second line that says why
// and what to do.
std::string FormatPortList(const std::vector<ComPortEntry>& ports,
                           const std::vector<SerialDevice>& devices);

// The host's serial devices, in port_list_posix.cpp and port_list_win.cpp, each looked at with
// platform::LookAtPath: on Linux those of /dev/serial/by-id and the ports that /sys/class/tty knows
// with a device behind them; on Windows the COM ports of the registry. No device is opened.
std::vector<SerialDevice> FindSerialDevices();

#ifndef _WIN32
// The same under other roots than /dev and /sys, looked at with `look` (tests).
std::vector<SerialDevice> FindSerialDevices(const std::filesystem::path& dev_root,
                                            const std::filesystem::path& sys_root,
                                            const LookAt& look);
#endif

}  // namespace kova
