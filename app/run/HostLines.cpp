/*
 * Stands in for std::cerr's buffer, gathers characters up to a newline and files each finished
 * line as a message.
 */
#include "run/HostLines.h"

#include <iostream>
#include <string_view>

namespace meshfill {

KeptHostLines::KeptHostLines(std::vector<RunMessage>& messages)
    : messages_(messages), previous_(std::cerr.rdbuf(this)) {}

KeptHostLines::~KeptHostLines() {
  // The old buffer goes back first; then a line still lacking its newline is kept.
  std::cerr.rdbuf(previous_);
  endLine();
}

int KeptHostLines::overflow(int c) {
  if (c == traits_type::eof()) return traits_type::not_eof(c);
  const char ch = static_cast<char>(c);
  xsputn(&ch, 1);
  return c;
}

std::streamsize KeptHostLines::xsputn(const char* text, std::streamsize n) {
  for (std::streamsize i = 0; i < n; ++i) {
    if (text[i] == '\n')
      endLine();
    else
      line_ += text[i];
  }
  return n;
}

void KeptHostLines::endLine() {
  constexpr std::string_view kPrefix = "meshfill: ";
  // Cut before the empty test, so a line of the prefix alone adds no message.
  if (line_.starts_with(kPrefix)) line_.erase(0, kPrefix.size());
  if (!line_.empty()) messages_.push_back({RunMessage::Kind::kHost, line_});
  line_.clear();
}

}  // namespace meshfill
