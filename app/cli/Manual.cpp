// The manual page meshfill(1), in roff with the man(7) macros, from the help text and the
// option table: the same words as --help, laid out as a manual page.

#include "cli/Manual.h"

#include "cli/Options.h"
#include "cli/Program.h"

#include <string>
#include <vector>

namespace meshfill {
namespace {

// The lines of `text` (a final newline ends the last line rather than starting another).
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    result.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return result;
}

// The paragraphs of `text`, split at its empty lines.
std::vector<std::string_view> paragraphs(std::string_view text) {
  std::vector<std::string_view> result;
  while (!text.empty()) {
    const std::size_t end = text.find("\n\n");
    result.push_back(text.substr(0, end == std::string_view::npos ? end : end + 1));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 2);
  }
  return result;
}

// Running text: roff fills it; an empty line is a paragraph's break.
void appendFilled(std::string& out, std::string_view text) {
  for (std::string_view line : lines(text)) {
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    out += line.empty() ? ".sp" : roffEscape(line);
    out += '\n';
  }
}

// Text laid out by hand (columns, examples): kept line for line.
void appendPreformatted(std::string& out, std::string_view text) {
  out += ".nf\n";
  for (std::string_view line : lines(text)) out += (line.empty() ? ".sp" : roffEscape(line)) + '\n';
  out += ".fi\n";
}

// A usage block without its "usage: " and with its continuation lines moved left as far.
void appendUsage(std::string& out, std::string_view usage) {
  constexpr std::string_view kUsage = "usage: ";
  std::string text;
  for (std::string_view line : lines(usage)) {
    if (line.starts_with(kUsage) || line.starts_with(std::string(kUsage.size(), ' ')))
      line.remove_prefix(kUsage.size());
    text += std::string(line) + '\n';
  }
  appendPreformatted(out, text);
}

// A bold term of a tagged paragraph; the quotes keep its spaces.
void appendTerm(std::string& out, std::string_view term) {
  std::string quoted;
  for (char c : roffEscape(term)) quoted += c == '"' ? std::string("\\(dq") : std::string(1, c);
  out += ".TP\n.B \"" + quoted + "\"\n";
}

std::string commandNames(unsigned bits) {
  constexpr struct {
    unsigned bit;
    const char* name;
  } kNames[] = {
      {kRayBit, "ray"},         {kVoxelBit, "voxel"},         {kUniformBit, "uniform"},
      {kSurfaceBit, "surface"}, {kOccupancyBit, "occupancy"}, {kInfoBit, "info"},
      {kInsideBit, "inside"},   {kDistanceBit, "distance"}};
  std::string names;
  for (const auto& entry : kNames) {
    if (!(bits & entry.bit)) continue;
    names += (names.empty() ? "" : ", ") + std::string(entry.name);
  }
  return names;
}

void appendOptions(std::string& out) {
  out += ".SH OPTIONS\n";
  for (const Option& option : optionTable()) {
    std::string term = option.label;
    // The label names an alias that the help lists ("-q, --quiet"); another is added.
    if (option.alias && term.find(option.alias) == std::string::npos)
      term += std::string(", ") + option.alias;
    appendTerm(out, term);
    appendFilled(out, "(" + commandNames(option.commands) + ")");
    std::size_t entries = 0;
    for (const OptionHelp& help : option.help) entries += help.text != nullptr;
    for (const OptionHelp& help : option.help) {
      if (!help.text) continue;
      // An option whose help differs between commands says which text is whose.
      if (entries > 1) appendFilled(out, commandNames(help.commands) + ": " + help.text);
      else appendFilled(out, help.text);
      if (entries > 1) out += ".sp\n";
    }
  }
}

}  // namespace

std::string roffEscape(std::string_view text) {
  std::string out;
  if (!text.empty() && (text.front() == '.' || text.front() == '\'')) out += "\\&";
  char before = ' ';
  for (char c : text) {
    if (c == '\\') out += "\\e";
    else if (c == '-' && (before == ' ' || before == '-' || before == '[' || before == '(' ||
                          before == '|' || before == '\'' || before == '"'))
      out += "\\-";
    else out += c;
    before = c;
  }
  return out;
}

std::string manPage(std::string_view version) {
  const std::vector<FillCommandHelp> fills = fillCommandHelp();
  // The views below are into these.
  const std::string programText = helpText("");
  const std::string infoText = helpText("info");
  const std::vector<std::string_view> program = paragraphs(programText);
  const std::vector<std::string_view> info = paragraphs(infoText);
  const std::string queryTexts[] = {helpText("inside"), helpText("distance")};
  std::vector<std::vector<std::string_view>> queries;
  for (const std::string& text : queryTexts) queries.push_back(paragraphs(text));

  std::string out = ".TH MESHFILL 1 \"\" \"meshfill " + roffEscape(version) +
                    "\" \"User Commands\"\n";
  out += ".SH NAME\nmeshfill \\- fill the inside of a closed polygon mesh with random points\n";
  out += ".SH SYNOPSIS\n";
  for (const FillCommandHelp& fill : fills) appendUsage(out, fill.usage);
  appendUsage(out, info.at(0));
  for (const auto& query : queries) appendUsage(out, query.at(0));
  appendPreformatted(out, "meshfill help [COMMAND]\nmeshfill COMMAND --help\nmeshfill --version\n");
  out += ".SH DESCRIPTION\n";
  appendFilled(out, program.at(1));
  out += ".SH COMMANDS\n";
  for (const FillCommandHelp& fill : fills) {
    appendTerm(out, fill.name);
    appendFilled(out, std::string(fill.does) + "\n" + std::string(fill.reads) +
                          std::string(fill.ends));
  }
  appendTerm(out, "info");
  for (std::size_t i = 1; i < info.size(); ++i) {
    if (i > 1) out += ".sp\n";
    appendFilled(out, info[i]);
  }
  // A query's help: usage, what it does, its options (listed under OPTIONS), how it reads.
  for (std::size_t q = 0; q < queries.size(); ++q) {
    appendTerm(out, q == 0 ? "inside" : "distance");
    appendFilled(out, std::string(queries[q].at(1)) + "\n" + std::string(queries[q].back()));
  }
  appendOptions(out);
  out += ".SH MANY MESHES\n";
  appendPreformatted(out, fillManyHelp());
  out += ".SH EXIT STATUS\n";
  appendFilled(out, std::to_string(kExitOk) + " done, " + std::to_string(kExitFailure) +
                        " failure, " + std::to_string(kExitUsage) +
                        " usage error (before any work); each command above says what it "
                        "counts as a failure, and what it writes then.");
  out += ".SH LICENSE\nApache License, Version 2.0.\n";
  return out;
}

}  // namespace meshfill
