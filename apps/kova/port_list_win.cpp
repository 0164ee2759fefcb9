// The host calls of the port listing on Windows: the registry's list of serial ports. No port is
// ever opened.
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "apps/kova/port_list.h"
#include "platform/host/win32.h"
#include "platform/host/win_text.h"

namespace kova {

namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";

// 3 for "\\.\COM3", so that COM10 follows COM9.
int ComNumber(const std::string& device) {
  const std::size_t digits = kDevicePrefix.size() + 3;
  return device.size() > digits ? std::atoi(device.c_str() + digits) : 0;
}

}  // namespace

std::vector<SerialDevice> FindSerialDevices() {
  std::vector<SerialDevice> devices;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS) {
    return devices;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD name_length = 256;
    wchar_t data[256] = {};
    DWORD data_bytes = sizeof(data) - sizeof(wchar_t);
    DWORD type = 0;
    const LONG result = ::RegEnumValueW(key, index, name, &name_length, nullptr, &type,
                                        reinterpret_cast<BYTE*>(data), &data_bytes);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;
    const std::string device = std::string(kDevicePrefix) + platform::AnsiFromWide(data);
    // The value's name is the driver's device ("\Device\Serial0", "\Device\VCP0").
    devices.push_back({device,
                       {},
                       platform::AnsiFromWide(std::wstring_view(name, name_length)),
                       platform::LookAtPath(device)});
  }
  ::RegCloseKey(key);
  std::sort(devices.begin(), devices.end(), [](const SerialDevice& a, const SerialDevice& b) {
    return ComNumber(a.device) < ComNumber(b.device);
  });
  return devices;
}

}  // namespace kova
