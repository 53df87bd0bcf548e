#pragma once
// Status of a host call: a code and, where the host has something to say, a message.

#include <maya/MString.h>

#include <iosfwd>

class MStatus {
public:
  enum MStatusCode {
    kSuccess = 0,
    kFailure = 1,
    kInsufficientMemory = 2,
    kInvalidParameter = 3,
    kLicenseFailure = 4,
    kUnknownParameter = 5,
    kNotImplemented = 6,
    kNotFound = 7,
    kEndOfFile = 8,
  };

  MStatus() = default;
  MStatus(MStatusCode code) : code_(code) {}  // NOLINT: implicit, as the host's status is
  MStatus(MStatusCode code, const MString& message) : code_(code), message_(message) {}

  explicit operator bool() const { return code_ == kSuccess; }
  bool operator==(const MStatus& other) const { return code_ == other.code_; }
  bool operator==(MStatusCode code) const { return code_ == code; }
  bool operator!=(const MStatus& other) const { return code_ != other.code_; }
  bool operator!=(MStatusCode code) const { return code_ != code; }

  MStatusCode statusCode() const { return code_; }
  // The message when one was given, otherwise the generic text of the code.
  MString errorString() const;
  void clear() { code_ = kSuccess; message_.clear(); }

  // Writes "<text>: <errorString>" and a line end to standard error.
  void perror(const char* text) const;
  void perror(const MString& text) const;

private:
  MStatusCode code_ = kSuccess;
  MString message_;
};

std::ostream& operator<<(std::ostream& os, const MStatus& status);

// Fills an optional status out-parameter, the host's convention.
inline void setStatus(MStatus* out, const MStatus& value) {
  if (out) *out = value;
}
