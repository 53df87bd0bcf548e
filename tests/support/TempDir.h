#pragma once
// A directory of its own for each test that writes files, so that tests running at the same
// time (ctest -j, the same test in two configurations) never meet in a shared path.

#include <string>
#include <vector>

namespace testfiles {

// A new, empty directory under the system's temporary directory ($TMPDIR or /tmp), removed
// with its contents when the object goes. Throws std::system_error when none can be made.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // The names in the directory, sorted.
  std::vector<std::string> entries() const;

private:
  std::string path_;
};

}  // namespace testfiles
