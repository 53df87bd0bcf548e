#pragma once
// The lines the module's nodes and the host print on the process's std::cerr (their way of
// saying why a compute gave less), kept as a run's messages while a KeptHostLines lives.

#include "run/FillResult.h"

#include <streambuf>
#include <string>
#include <vector>

namespace meshfill {

class KeptHostLines : public std::streambuf {
public:
  // Appends each line to `messages` as a RunMessage::Kind::kHost, without a leading
  // "meshfill: "; empty lines are dropped.
  explicit KeptHostLines(std::vector<RunMessage>& messages);
  // Keeps a last line without its end, and gives std::cerr its buffer back.
  ~KeptHostLines() override;
  KeptHostLines(const KeptHostLines&) = delete;
  KeptHostLines& operator=(const KeptHostLines&) = delete;

protected:
  int overflow(int c) override;
  std::streamsize xsputn(const char* text, std::streamsize n) override;

private:
  void endLine();

  std::vector<RunMessage>& messages_;
  std::string line_;
  std::streambuf* previous_;
};

}  // namespace meshfill
