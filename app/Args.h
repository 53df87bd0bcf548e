#pragma once
// The program's command line:
//
//   meshfill ray   MESH [-n COUNT] [-o OUT] [--seed S] [--stats] [--format F]
//   meshfill info  MESH
//   meshfill --help | --version | help [COMMAND]
//
// Parsing only; Commands.h runs what was parsed.

#include "Writers.h"

#include <maya/MStatus.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace meshfill {

enum class Command { Help, Version, Ray, Info };

struct RayOptions {
  std::optional<int> count;           // none: the node's default
  std::string output = "points.ply";
  std::optional<std::uint32_t> seed;  // none: nothing is seeded
  bool stats = false;
  std::optional<PointFormat> format;  // none: by the output's extension
};

struct Invocation {
  Command command = Command::Help;
  std::string helpTopic;  // for Help: "", "ray" or "info"
  std::string mesh;       // for Ray and Info
  RayOptions ray;
};

// Parses the arguments after the program name. A usage error returns kInvalidParameter with a
// one-line message that names the offending argument and points to --help.
MStatus parseArguments(std::span<const std::string_view> args, Invocation& invocation);

// A whole number from 1 to 2147483647 in plain decimal digits.
MStatus parseCount(std::string_view text, int& count);
// A whole number from 0 to 4294967295 in plain decimal digits.
MStatus parseSeed(std::string_view text, std::uint32_t& seed);

// The help text for "" (the program), "ray" or "info".
std::string helpText(std::string_view topic);

}  // namespace meshfill
