#pragma once
// Helpers the host's loader and misuse tests share.

#include <maya/MStatus.h>

#include <string>

namespace hosttest {

// The path of the fixture module `module` (built into the fixture directory).
inline std::string fixture(const std::string& module) {
  return std::string(MESHFILL_FIXTURE_DIR) + "/" + module + ".so";
}

// Whether the status's message contains `text`.
inline bool contains(const MStatus& status, const std::string& text) {
  return status.errorString().str().find(text) != std::string::npos;
}

}  // namespace hosttest
