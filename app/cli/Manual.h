#pragma once
// Renderings of the command line for outside the program, made at build time from the same
// option table and help text as --help: the manual page (roff, man(7) macros) and the bash
// completion script.

#include "Args.h"

#include <string>
#include <string_view>
#include <vector>

namespace meshfill {

// A fill command's help in its parts (Help.cpp): its usage lines, what it does, how it reads
// its mesh and the exit statuses, each as --help prints it.
struct FillCommandHelp {
  Command command;
  std::string_view name, usage, does, reads, ends;
};
std::vector<FillCommandHelp> fillCommandHelp();
// What many meshes in one call do, as the fill commands' --help prints it.
std::string_view fillManyHelp();

// Text for a roff line of running text: backslashes as \e, a leading '.' or ''' guarded by \&,
// and a '-' that starts a word (an option's) as \-, so that it renders as the minus sign a
// shell needs. `text` holds no newline.
std::string roffEscape(std::string_view text);

// The manual page meshfill(1), for `version`.
std::string manPage(std::string_view version);

// The bash completion script: the commands, each command's options, and file names where a
// mesh or an output path goes.
std::string bashCompletion();

}  // namespace meshfill
