#pragma once
// A word of a file quoted in a message: between single quotes, cut to `longest` characters
// (then ending "...'"), so that a hostile file cannot make a message long.

#include <cstddef>
#include <string>
#include <string_view>

namespace meshfill {

inline std::string quotedWord(std::string_view word, std::size_t longest) {
  std::string quoted = "'";
  quoted.append(word.substr(0, longest));
  quoted.append(word.size() > longest ? "...'" : "'");
  return quoted;
}

}  // namespace meshfill
