// Nesting depths by one scan of the bytes each: a counter of open levels (JSON, XML, braces)
// or a stack of the kids still to come (AC3D), which never grows past the bound.

#include "io/Nesting.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

namespace meshfill {
namespace {

// `line` 0: a binary file, without lines.
MStatus tooDeep(const char* what, std::size_t line) {
  return MStatus(MStatus::kFailure,
                 std::string(what) + " nest more than " + std::to_string(kMaxNesting) +
                     " levels deep" + (line ? " at line " + std::to_string(line) : "") +
                     ", past what is read");
}

// Counts the lines of the bytes passed over.
class Scan {
public:
  explicit Scan(std::string_view bytes) : bytes_(bytes) {}
  bool atEnd() const { return at_ >= bytes_.size(); }
  char peek() const { return bytes_[at_]; }
  bool startsWith(std::string_view text) const { return bytes_.substr(at_).starts_with(text); }
  void step(std::size_t n = 1) {
    for (const std::size_t end = std::min(bytes_.size(), at_ + n); at_ < end; ++at_)
      line_ += bytes_[at_] == '\n';
  }
  // To just past `text`, or to the end.
  void skipPast(std::string_view text) {
    const std::size_t found = bytes_.find(text, at_);
    step(found == std::string_view::npos ? bytes_.size() - at_ : found - at_ + text.size());
  }
  std::size_t line() const { return line_; }

private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
};

MStatus jsonDepth(std::string_view bytes) {
  Scan scan(bytes);
  std::size_t depth = 0;
  while (!scan.atEnd()) {
    const char c = scan.peek();
    scan.step();
    if (c == '"') {
      while (!scan.atEnd() && scan.peek() != '"') scan.step(scan.peek() == '\\' ? 2 : 1);
      scan.step();
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxNesting) return tooDeep("glTF: the JSON's objects and arrays", scan.line());
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return MStatus::kSuccess;
}

MStatus xmlDepth(std::string_view bytes) {
  Scan scan(bytes);
  std::size_t depth = 0;
  while (!scan.atEnd()) {
    if (scan.peek() != '<') {
      scan.step();
    } else if (scan.startsWith("<!--")) {
      scan.skipPast("-->");
    } else if (scan.startsWith("<![CDATA[")) {
      scan.skipPast("]]>");
    } else if (scan.startsWith("<?")) {
      scan.skipPast("?>");
    } else if (scan.startsWith("<!")) {
      scan.skipPast(">");
    } else if (scan.startsWith("</")) {
      scan.skipPast(">");
      if (depth > 0) --depth;
    } else {
      // A start tag: to its '>' outside quoted attribute values; "/>" closes it at once.
      scan.step();
      char quote = 0, last = 0;
      while (!scan.atEnd() && (quote || scan.peek() != '>')) {
        const char c = scan.peek();
        if (quote ? c == quote : c == '"' || c == '\'') quote = quote ? 0 : c;
        last = c;
        scan.step();
      }
      scan.step();
      if (last != '/' && ++depth > kMaxNesting) return tooDeep("XML elements", scan.line());
    }
  }
  return MStatus::kSuccess;
}

// .x text, OpenGEX and ASCII FBX: braces outside strings and comments ('#' or "//" to the
// line's end; FBX's ';' comments are read as text, which only counts braces they hold).
MStatus braceDepth(std::string_view bytes) {
  Scan scan(bytes);
  std::size_t depth = 0;
  while (!scan.atEnd()) {
    const char c = scan.peek();
    if (c == '#' || scan.startsWith("//")) {
      scan.skipPast("\n");
      continue;
    }
    scan.step();
    if (c == '"') {
      scan.skipPast("\"");
    } else if (c == '{') {
      if (++depth > kMaxNesting) return tooDeep("braced blocks", scan.line());
    } else if (c == '}' && depth > 0) {
      --depth;
    }
  }
  return MStatus::kSuccess;
}

// AC3D: each OBJECT ends its header with "kids N", and its N kids follow it.
MStatus ac3dDepth(std::string_view bytes) {
  std::vector<std::uint64_t> kidsLeft;  // of each open object, outermost first
  std::size_t line = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view text = bytes.substr(at, end - at);
    at = end + 1;
    ++line;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    if (!text.starts_with("kids")) continue;
    text.remove_prefix(4);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    std::uint64_t kids = 0;
    std::from_chars(text.data(), text.data() + text.size(), kids);
    if (kids > 0) {
      if (kidsLeft.size() >= kMaxNesting) return tooDeep("AC3D: objects and their kids", line);
      kidsLeft.push_back(kids);
      continue;
    }
    // A leaf: it ends its parent's kids, and an object whose last kid ends ends too.
    while (!kidsLeft.empty() && --kidsLeft.back() == 0) kidsLeft.pop_back();
  }
  return MStatus::kSuccess;
}

// Binary FBX: each record holds its end's offset, its properties' length and its name, and the
// records nested in it run from after its properties to that end, closed by a record of
// zeros. Read by offsets, the nested records' depth is counted without their contents; a
// broken offset ends the count (the reader says what is wrong).
MStatus binaryFbxDepth(std::string_view bytes) {
  constexpr std::size_t kHeader = 27;  // magic, padding and version
  if (bytes.size() < kHeader) return MStatus::kSuccess;
  std::uint32_t version = 0;
  std::memcpy(&version, bytes.data() + 23, 4);  // little-endian, as the machine
  const bool wide = version >= 7500;            // 64-bit offsets and counts
  const std::size_t head = wide ? 25 : 13;
  const auto field = [&](std::size_t at) -> std::uint64_t {
    if (wide) {
      std::uint64_t value = 0;
      std::memcpy(&value, bytes.data() + at, 8);
      return value;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
  };
  std::vector<std::uint64_t> ends;  // of the records open around the one read next
  for (std::size_t at = kHeader; at + head <= bytes.size();) {
    const std::uint64_t end = field(at);
    const std::uint64_t propertiesLength = field(at + (wide ? 16 : 8));
    const auto nameLength = static_cast<unsigned char>(bytes[at + head - 1]);
    if (end == 0) {  // a record of zeros: the list of nested records ends
      if (ends.empty()) break;
      at = static_cast<std::size_t>(ends.back());
      ends.pop_back();
      continue;
    }
    if (end <= at || end > bytes.size()) break;
    // This record is at level ends.size() + 1.
    if (ends.size() >= kMaxNesting) return tooDeep("FBX: records", 0);
    const std::uint64_t nested = at + head + nameLength + propertiesLength;
    if (nested < end) {
      ends.push_back(end);
      at = static_cast<std::size_t>(nested);
    } else {
      at = static_cast<std::size_t>(end);
    }
  }
  return MStatus::kSuccess;
}

std::string_view skipBlanks(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a UTF-8 byte order mark
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                           text.front() == '\n'))
    text.remove_prefix(1);
  return text;
}

}  // namespace

NestingKind nestingKindOf(std::string_view extension, std::string_view head) {
  if (extension == "gltf" || extension == "glb" || head.starts_with("glTF"))
    return NestingKind::kJson;
  static constexpr std::string_view kXmlFormats[] = {"dae", "xml", "amf", "x3d",
                                                     "irr", "irrmesh", "xgl", "zgl"};
  if (std::find(std::begin(kXmlFormats), std::end(kXmlFormats), extension) !=
          std::end(kXmlFormats) ||
      skipBlanks(head).starts_with("<"))
    return NestingKind::kXml;
  // .x text (binary and compressed .x are token streams, not counted here) and OpenGEX.
  if ((extension == "x" || head.starts_with("xof ")) && head.size() >= 12 &&
      head.substr(8, 4) == "txt ")
    return NestingKind::kBraces;
  if (extension == "ogex") return NestingKind::kBraces;
  // FBX, ASCII and binary.
  const bool binaryFbx = head.starts_with("Kaydara FBX Binary");
  if (binaryFbx) return NestingKind::kFbxBinary;
  if (extension == "fbx" || head.starts_with("; FBX")) return NestingKind::kBraces;
  if (extension == "ac" || extension == "acc" || extension == "ac3d" || head.starts_with("AC3D"))
    return NestingKind::kAc3d;
  return NestingKind::kNone;
}

MStatus checkNesting(NestingKind kind, std::string_view bytes) {
  switch (kind) {
    case NestingKind::kNone: return MStatus::kSuccess;
    case NestingKind::kJson: return jsonDepth(bytes);
    case NestingKind::kXml: return xmlDepth(bytes);
    case NestingKind::kBraces: return braceDepth(bytes);
    case NestingKind::kAc3d: return ac3dDepth(bytes);
    case NestingKind::kFbxBinary: return binaryFbxDepth(bytes);
  }
  return MStatus::kSuccess;
}

}  // namespace meshfill
