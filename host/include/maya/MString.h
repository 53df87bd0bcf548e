/*
 * Wraps a std::string so that C strings, standard strings and views convert to it implicitly, with
 * comparison and joining done on the raw bytes.
 */
#pragma once
// The host's string: an owned UTF-8 text.

#include <iosfwd>
#include <string>
#include <string_view>

class MString {
public:
  MString() = default;
  // A null pointer gives the empty string, since constructing std::string from null is undefined.
  MString(const char* text) : text_(text ? text : "") {}  // NOLINT: implicit, as the host's is
  MString(const std::string& text) : text_(text) {}      // NOLINT
  MString(std::string_view text) : text_(text) {}        // NOLINT

  // The pointer belongs to this string and may dangle once the string is changed or destroyed.
  const char* asChar() const { return text_.c_str(); }
  // Counts bytes, not characters: a two-byte UTF-8 letter adds 2.
  unsigned int length() const { return static_cast<unsigned int>(text_.size()); }
  unsigned int numChars() const { return length(); }
  bool isEmpty() const { return text_.empty(); }
  void clear() { text_.clear(); }
  const std::string& str() const { return text_; }

  MString& operator+=(const MString& other) {
    text_ += other.text_;
    return *this;
  }
  friend MString operator+(MString a, const MString& b) { return a += b; }
  friend MString operator+(MString a, const char* b) { return a += MString(b); }
  bool operator==(const MString& other) const { return text_ == other.text_; }
  bool operator==(const char* other) const { return text_ == (other ? other : ""); }
  bool operator!=(const MString& other) const { return text_ != other.text_; }
  bool operator<(const MString& other) const { return text_ < other.text_; }

private:
  std::string text_;
};

std::ostream& operator<<(std::ostream& os, const MString& s);
