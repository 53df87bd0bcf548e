// Writes the manual page or the bash completion script, at build time:
//   meshfill-manual man VERSION FILE
//   meshfill-manual bash FILE

#include "cli/Manual.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

namespace {

int write(const char* path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) {
    std::fprintf(stderr, "meshfill-manual: cannot write '%s'\n", path);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view what = argc > 1 ? argv[1] : "";
  if (what == "man" && argc == 4) return write(argv[3], meshfill::manPage(argv[2]));
  if (what == "bash" && argc == 3) return write(argv[2], meshfill::bashCompletion());
  std::fprintf(stderr, "usage: meshfill-manual man VERSION FILE | meshfill-manual bash FILE\n");
  return 2;
}
