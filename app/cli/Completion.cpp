// The bash completion script, from the option table: the commands after `meshfill`, each
// command's options (names and aliases), file names for a mesh and after an option whose value
// is a path, and nothing after an option whose value is a number or a word.

#include "cli/Manual.h"

#include "cli/Options.h"

#include <string>

namespace meshfill {
namespace {

// The value names (in an option's label) that stand for a path.
bool isPathValue(std::string_view label) {
  const std::size_t space = label.rfind(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view value = label.substr(space + 1);
  return value == "OUT" || value == "FILE" || value == "PNG";
}

struct CommandWords {
  std::string options, values, paths;
};

CommandWords commandWords(unsigned bit) {
  CommandWords words;
  auto add = [](std::string& list, const char* word) {
    if (word) list += (list.empty() ? "" : " ") + std::string(word);
  };
  for (const Option& option : optionTable()) {
    if (!(option.commands & bit)) continue;
    for (const char* name : {option.name, option.alias}) {
      add(words.options, name);
      if (option.arity != Arity::kFlag) add(words.values, name);
      if (option.arity != Arity::kFlag && isPathValue(option.label)) add(words.paths, name);
    }
  }
  add(words.options, "--help");
  return words;
}

}  // namespace

std::string bashCompletion() {
  struct {
    const char* name;
    unsigned bit;
  } const kCommands[] = {{"ray", kRayBit},         {"voxel", kVoxelBit},
                         {"uniform", kUniformBit}, {"surface", kSurfaceBit},
                         {"occupancy", kOccupancyBit}, {"info", kInfoBit},
                         {"inside", kInsideBit},   {"distance", kDistanceBit}};
  std::string names;
  for (const auto& command : kCommands)
    names += (names.empty() ? "" : " ") + std::string(command.name);
  std::string out =
      "# bash completion for meshfill, made from its option table\n"
      "_meshfill() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  local options values paths\n"
      "  COMPREPLY=()\n"
      "  if [[ $COMP_CWORD -eq 1 ]]; then\n"
      "    mapfile -t COMPREPLY < <(compgen -W '" + names + " help --help --version' -- \"$cur\")\n"
      "    return\n"
      "  fi\n"
      "  case ${COMP_WORDS[1]} in\n"
      "    help)\n"
      "      [[ $COMP_CWORD -eq 2 ]] && mapfile -t COMPREPLY < <(compgen -W '" + names +
      "' -- \"$cur\")\n"
      "      return ;;\n";
  for (const auto& command : kCommands) {
    const CommandWords words = commandWords(command.bit);
    out += "    " + std::string(command.name) + ")\n      options='" + words.options +
           "'\n      values='" + words.values + "'\n      paths='" + words.paths + "' ;;\n";
  }
  out +=
      "    *) return ;;\n"
      "  esac\n"
      "  if [[ -n $prev && \" $paths \" == *\" $prev \"* ]]; then\n"
      "    mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
      "  elif [[ -n $prev && \" $values \" == *\" $prev \"* ]]; then\n"
      "    return\n"
      "  elif [[ $cur == -* ]]; then\n"
      "    mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$cur\")\n"
      "  else\n"
      "    mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
      "  fi\n"
      "}\n"
      "complete -o filenames -F _meshfill meshfill\n";
  return out;
}

}  // namespace meshfill
