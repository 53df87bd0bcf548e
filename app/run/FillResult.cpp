/*
 * Turns host statuses into run errors, and messages into printable lines.
 */
#include "run/FillResult.h"

namespace meshfill {

RunStatus RunStatus::from(const MStatus& status) {
  if (status) return {};
  // Codes other than the two below stay kFailure; the host's text is kept for each.
  RunError error = RunError::kFailure;
  if (status.statusCode() == MStatus::kInvalidParameter) error = RunError::kInvalidInput;
  if (status.statusCode() == MStatus::kInsufficientMemory) error = RunError::kOutOfMemory;
  return {error, status.errorString().str()};
}

std::string RunMessage::line() const {
  return kind == Kind::kWarning ? "warning: " + text : text;
}

}  // namespace meshfill
