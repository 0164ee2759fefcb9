#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "apps/kova/port_setting.h"

namespace kova {

// Where COMn leads, as `kova --ports` shows it.
struct ComPortEntry {
  int com_number = 0;
  PortSetting setting;
  bool is_default = false;  // KOVA_COMn is not set
  bool exists = false;      // the device, or the emulator's memory file, is there
};

// A serial device of the host.
struct SerialDevice {
  std::string device;       // "/dev/ttyUSB0", "\\.\COM3"
  std::string stable_name;  // "/dev/serial/by-id/usb-...-if00-port0"; empty when it has none
  std::string description;  // "USB 1234:5678 Maker Serial Adapter"; may be empty
};

using PathExists = std::function<bool(const std::string& path)>;

// COM1 to COM4 as the machine reads KOVA_COM1 to KOVA_COM4, each with whether its device or
// memory file exists.
std::vector<ComPortEntry> ComPortEntries(const GetEnv& get_env, const PathExists& exists);

// "USB 1234:5678 Maker Serial Adapter": the ids, then the names the device gives, where it has
// them.
std::string UsbDescription(const std::string& vendor_id, const std::string& product_id,
                           const std::string& manufacturer, const std::string& product);

// The listing: a line for each COM port, then the host's serial devices ("none found" without).
std::string FormatPortList(const std::vector<ComPortEntry>& ports,
                           const std::vector<SerialDevice>& devices);

// The host's side, in port_list_posix.cpp and port_list_win.cpp. Each only looks: no device is
// opened, nothing is sent.

// Whether a device or file of that name exists.
bool HostPathExists(const std::string& path);

// The host's serial devices: on Linux those of /dev/serial/by-id and the ports that
// /sys/class/tty knows with a device behind them; on Windows the COM ports of the registry.
std::vector<SerialDevice> FindSerialDevices();

#ifndef _WIN32
// The same under other roots than /dev and /sys (tests).
std::vector<SerialDevice> FindSerialDevices(const std::filesystem::path& dev_root,
                                            const std::filesystem::path& sys_root);
#endif

}  // namespace kova
