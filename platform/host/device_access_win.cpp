// The host's look at a path on Windows: the DOS device names and file attributes. Whether a port
// may be opened shows only by opening it, so that is left unknown; nothing is opened.
#include <string_view>

#include "platform/host/device_access.h"
#include "platform/host/win32.h"
#include "platform/host/win_text.h"

namespace platform {

namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";

}  // namespace

PathFacts LookAtPath(const std::string& path) {
  PathFacts facts;
  const std::wstring wide = WideFromAnsi(path);
  if (path.starts_with(kDevicePrefix) || NamesADevice(wide)) {
    wchar_t target[1024];
    const std::wstring name =
        path.starts_with(kDevicePrefix) ? WideFromAnsi(path.substr(kDevicePrefix.size())) : wide;
    if (::QueryDosDeviceW(name.c_str(), target, 1024) != 0) {
      facts.type = PathFacts::Type::kCharacterDevice;
    }
    return facts;
  }
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      facts.type = PathFacts::Type::kUnreadable;
      facts.reason = WindowsErrorText(error);
    }
    return facts;
  }
  facts.type = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathFacts::Type::kDirectory
                                                            : PathFacts::Type::kRegularFile;
  return facts;
}

}  // namespace platform
