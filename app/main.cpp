// meshfill: fills the inside of a closed polygon mesh with random points. See Args.h for the
// command line.

#include "Commands.h"
#include "Writers.h"

#include <iostream>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  meshfill::installWriteSignalHandling();
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int status = meshfill::runProgram(args, std::cout, std::cerr);
  std::cout.flush();
  return std::cout ? status : meshfill::kExitFailure;
}
