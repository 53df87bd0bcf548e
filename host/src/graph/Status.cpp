// Status values and the printing of the host's basic value types.

#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include <iostream>
#include <ostream>

namespace {

// The switch has no default, so a compiler can warn when a new code lacks a text. A value outside
// the enumeration drops through to the text after the switch.
const char* genericText(MStatus::MStatusCode code) {
  switch (code) {
    case MStatus::kSuccess: return "Success";
    case MStatus::kFailure: return "Unexpected Internal Failure";
    case MStatus::kInsufficientMemory: return "Insufficient Memory";
    case MStatus::kInvalidParameter: return "Invalid Parameter";
    case MStatus::kLicenseFailure: return "License Failure";
    case MStatus::kUnknownParameter: return "Unknown Parameter";
    case MStatus::kNotImplemented: return "Not Implemented";
    case MStatus::kNotFound: return "Not Found";
    case MStatus::kEndOfFile: return "End of File";
  }
  return "Unknown Status Code";
}

}  // namespace

// A message given with the status wins over the text for its code, so a status without one still
// prints something readable.
MString MStatus::errorString() const {
  if (!message_.isEmpty()) return message_;
  return MString(genericText(code_));
}

// Null text is printed as an empty prefix, so the line then begins with the colon.
void MStatus::perror(const char* text) const {
  std::cerr << (text ? text : "") << ": " << errorString() << std::endl;
}

void MStatus::perror(const MString& text) const { perror(text.asChar()); }

std::ostream& operator<<(std::ostream& os, const MStatus& status) {
  return os << status.errorString();
}

std::ostream& operator<<(std::ostream& os, const MString& s) { return os << s.str(); }

std::ostream& operator<<(std::ostream& os, const MTypeId& id) {
  // std::hex stays set on a stream, so without restoring the flags later integers would print in
  // hexadecimal too. An id of 255 prints as 0xff.
  const auto flags = os.flags();
  os << "0x" << std::hex << id.id();
  os.flags(flags);
  return os;
}
