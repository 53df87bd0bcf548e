#pragma once
// The command line's options: one table that both the parser and the help text read. Each row
// names an option, the commands that take it, how its value is set into the invocation, and
// its help for those commands. A new option is one row here (and its field in Args.h).

#include "Args.h"

#include <maya/MStatus.h>

#include <span>
#include <string_view>

namespace meshfill {

// The commands an option belongs to, as bits.
enum CommandBits : unsigned {
  kRayBit = 1u << 0,
  kVoxelBit = 1u << 1,
  kUniformBit = 1u << 2,
  kInfoBit = 1u << 3,
  kInsideBit = 1u << 4,
  kDistanceBit = 1u << 5,
  kSurfaceBit = 1u << 6,
  kOccupancyBit = 1u << 7,
  kFillBits = kRayBit | kVoxelBit | kUniformBit,
  kPointSetBits = kSurfaceBit | kOccupancyBit,
  kAllBits = kFillBits | kInfoBit | kPointSetBits,
  // The point queries, whose options have rows of their own.
  kQueryBits = kInsideBit | kDistanceBit,
};

// Whether an option takes a value, and whether a short one takes it joined (-n100).
enum class Arity { kFlag, kValue, kJoinableValue };

// An option's help for some of its commands: lines separated by '\n', the first after the
// option's label and the others under it.
struct OptionHelp {
  unsigned commands = 0;
  const char* text = nullptr;
};

struct Option {
  const char* name;   // "-n", "--density"
  const char* alias;  // another spelling ("--jobs" for -j), or nullptr
  const char* label;  // as the help lists it ("-n COUNT", "-q, --quiet")
  unsigned commands;
  Arity arity;
  // Sets the value (empty for a flag) into the invocation; a value refused gives the reason.
  MStatus (*set)(std::string_view value, Invocation& invocation);
  OptionHelp help[4];  // the first whose commands include the command's
};

// Every option, in the order the help lists them.
std::span<const Option> optionTable();

// The bit of `command` (a fill command, info or a query).
unsigned commandBit(Command command);

// The help lines of the options of `command`, their text from `column` on.
std::string optionsHelp(Command command, std::size_t column);

}  // namespace meshfill
