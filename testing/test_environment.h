#pragma once

#include <string>

namespace e2e {

// Whether a variable of the environment is one of the tools' own that the tests must not take
// from the person running them: every KOVA_* but KOVA_BUILD_BIN, which CTest sets for the tests.
bool IsOwnVariable(const std::string& name);

// Removes every such variable from this process's environment.
void RemoveOwnVariables();

}  // namespace e2e
