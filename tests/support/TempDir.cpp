/*
 * Makes a uniquely named directory, lists it and deletes it, with its path as the only state.
 */
#include "TempDir.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace testfiles {

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so this must be writable.
  std::string pattern =
      (std::filesystem::temp_directory_path() / "meshfill-test-XXXXXX").string();
  // A test cannot go on without it; the test framework reports the exception.
  if (!::mkdtemp(pattern.data()))
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_))
    names.push_back(entry.path().filename().string());
  // directory_iterator's order is unspecified.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testfiles
