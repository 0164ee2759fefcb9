// The host calls of the port listing on Windows: the registry's list of serial ports, the DOS
// device names and file attributes. No port is ever opened.
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "apps/kova/port_list.h"
#include "platform/host/win32.h"
#include "platform/host/win_text.h"

namespace kova {

namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";

int ComNumber(const std::string& name) { return name.size() > 3 ? std::atoi(name.c_str() + 3) : 0; }

}  // namespace

bool HostPathExists(const std::string& path) {
  if (path.starts_with(kDevicePrefix)) {
    wchar_t target[1024];
    const std::wstring name = platform::WideFromAnsi(path.substr(kDevicePrefix.size()));
    return ::QueryDosDeviceW(name.c_str(), target, 1024) != 0;
  }
  return ::GetFileAttributesW(platform::WideFromAnsi(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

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
    const std::string com = platform::AnsiFromWide(data);
    // The value's name is the driver's device ("\Device\Serial0", "\Device\VCP0").
    devices.push_back({std::string(kDevicePrefix) + com, com,
                       platform::AnsiFromWide(std::wstring_view(name, name_length))});
  }
  ::RegCloseKey(key);
  std::sort(devices.begin(), devices.end(), [](const SerialDevice& a, const SerialDevice& b) {
    return ComNumber(a.stable_name) < ComNumber(b.stable_name);
  });
  return devices;
}

}  // namespace kova
