#pragma once
// The program's commands: what main runs once the arguments are parsed.

#include "Args.h"

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace meshfill {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Parses and runs a command line (the arguments after the program name). Results and --stats
// go to `out`; errors and warnings, one line each, to `err`. Returns the exit status.
int runProgram(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

// The module's path: MESHFILL_MODULE_RELPATH beside the running executable's directory, which
// holds in the build tree and in an installed prefix alike.
std::string modulePath();

}  // namespace meshfill
