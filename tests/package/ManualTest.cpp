// The manual page: its escaping, and that it holds what the option table and the help say.

#include "cli/Manual.h"
#include "cli/Options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace meshfill {
namespace {

TEST(RoffEscape, GuardsWhatRoffWouldReadAsMarkup) {
  const struct {
    const char* text;
    const char* escaped;
  } kCases[] = {
      {"plain words", "plain words"},
      {".obj boxes of triangles", "\\&.obj boxes of triangles"},  // a request otherwise
      {"'S:NAME' is hashed", "\\&'S:NAME' is hashed"},             // so is a leading quote
      {"a .obj in the middle", "a .obj in the middle"},
      {"back\\slash", "back\\eslash"},
      {"-n COUNT or --density D", "\\-n COUNT or \\-\\-density D"},
      {"[-o OUT] (-j N) a|-q '-o -'", "[\\-o OUT] (\\-j N) a|\\-q '\\-o \\-'"},
      {"non-manifold, x-axis", "non-manifold, x-axis"},  // hyphens inside words stay
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(roffEscape(c.text), c.escaped) << c.text;
}

// Every line of the page that starts with a control character is one of the requests the page
// uses: text that starts with '.' or ''' (".obj ...", "'out/{stem}'") must have been guarded.
TEST(ManPage, NoTextLineIsReadAsARequest) {
  const std::string page = manPage("1.2.3");
  std::istringstream lines(page);
  int requests = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || (line[0] != '.' && line[0] != '\'')) continue;
    const std::string request = line.substr(0, line.find(' '));
    EXPECT_TRUE(request == ".TH" || request == ".SH" || request == ".TP" || request == ".B" ||
                request == ".nf" || request == ".fi" || request == ".sp")
        << line;
    ++requests;
  }
  EXPECT_GT(requests, 0);
  EXPECT_EQ(page.rfind(".TH MESHFILL 1 \"\" \"meshfill 1.2.3\"", 0), 0u) << page.substr(0, 80);
}

TEST(ManPage, ListsEveryOptionAndEveryCommand) {
  const std::string page = manPage("1.2.3");
  for (const Option& option : optionTable()) {
    // Each option has a tagged paragraph of its own, its label in bold.
    EXPECT_NE(page.find(".B \"" + roffEscape(option.label)), std::string::npos) << option.label;
    if (option.alias) {
      EXPECT_NE(page.find(roffEscape(option.alias)), std::string::npos) << option.alias;
    }
    for (const OptionHelp& help : option.help) {
      if (!help.text) continue;
      // The first line of each help text, as the page's running text has it.
      const std::string_view text = help.text;
      const std::string first(text.substr(0, text.find('\n')));
      EXPECT_NE(page.find(roffEscape(first)), std::string::npos) << first;
    }
  }
  for (const FillCommandHelp& fill : fillCommandHelp()) {
    EXPECT_NE(page.find(".B \"" + std::string(fill.name) + "\""), std::string::npos) << fill.name;
    EXPECT_NE(page.find(roffEscape("meshfill " + std::string(fill.name) + " MESH...")),
              std::string::npos)
        << fill.name;
  }
  EXPECT_NE(page.find(".B \"info\""), std::string::npos);
  EXPECT_NE(page.find("meshfill info MESH..."), std::string::npos);
}

}  // namespace
}  // namespace meshfill
