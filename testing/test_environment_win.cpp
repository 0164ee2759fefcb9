#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host/win32.h"
#include "testing/test_environment.h"

namespace e2e {

// _putenv removes a name from the C runtime's copy, which getenv reads, and from the process's
// own, which CreateProcess passes on.
void RemoveOwnVariables() {
  std::vector<std::string> names;
  for (char** entry = _environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('=', 1));
    if (IsOwnVariable(name)) names.push_back(name);
  }
  for (const std::string& name : names) {
    _putenv((name + "=").c_str());
    ::SetEnvironmentVariableA(name.c_str(), nullptr);
  }
}

}  // namespace e2e
