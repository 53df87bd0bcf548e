// PLY reading: the header's element and property declarations, then each element's records in
// order, read as ASCII tokens or as fixed-size binary values.

#include "io/PlyReader.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace meshfill {
namespace {

// Turns the bytes of a PLY file into positions and triangles. The header becomes a list of
// elements with their properties in file order, and the body is then walked once in that order,
// since a record's place is known only by reading past what comes before it. One reader holds the
// position in the body and hands back each value as a double, whatever its stored type.
// Coordinates and face lists are kept, other values are read and dropped. Face indices are
// compared with the vertex count only at the end, because faces may come before vertices.
enum class Type { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };

// Both spellings of a type, the C-like one and the sized one, give the same value. Nullopt makes
// parseHeader reject the property line.
std::optional<Type> typeFromName(std::string_view name) {
  if (name == "char" || name == "int8") return Type::Int8;
  if (name == "uchar" || name == "uint8") return Type::UInt8;
  if (name == "short" || name == "int16") return Type::Int16;
  if (name == "ushort" || name == "uint16") return Type::UInt16;
  if (name == "int" || name == "int32") return Type::Int32;
  if (name == "uint" || name == "uint32") return Type::UInt32;
  if (name == "float" || name == "float32") return Type::Float32;
  if (name == "double" || name == "float64") return Type::Float64;
  return std::nullopt;
}

// Bytes of one binary value; readPly also uses it for the smallest size a record can have.
std::size_t sizeOf(Type type) {
  switch (type) {
    case Type::Int8:
    case Type::UInt8: return 1;
    case Type::Int16:
    case Type::UInt16: return 2;
    case Type::Int32:
    case Type::UInt32:
    case Type::Float32: return 4;
    case Type::Float64: return 8;
  }
  return 8;
}

// A property's index in its element is also its place in each record, so declaration order must be
// kept.
struct Property {
  std::string name;
  bool isList = false;
  Type countType = Type::UInt8;  // lists only
  Type type = Type::Float32;
};

struct Element {
  std::string name;
  // As the header states it; readPly compares it with the bytes left before it reserves room.
  std::uint64_t count = 0;
  std::vector<Property> properties;
};

enum class Format { Ascii, BinaryLittle, BinaryBig };

MStatus plyError(const std::string& message) {
  return MStatus(MStatus::kFailure, "PLY: " + message);
}

// The words are views into the line, so they last only as long as the file's bytes do.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Trailing blanks leave start at the end of the line, which must not add an empty word.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Reads values of the body, one at a time, never past its end.
class BodyReader {
public:
  BodyReader(std::string_view body, Format format) : body_(body), format_(format) {}

  // Cannot wrap, as at_ moves only over bytes already found to be there.
  std::size_t remaining() const { return body_.size() - at_; }

  // The next value as a double; nullopt at the end of the body or on text that is no number.
  std::optional<double> next(Type type) {
    return format_ == Format::Ascii ? nextText() : nextBinary(type);
  }

private:
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  // The declared type plays no part in ASCII: "1.5" is accepted for an int property here, and
  // readPly rejects fractions where a whole number is needed.
  std::optional<double> nextText() {
    while (at_ < body_.size() && isSpace(body_[at_])) ++at_;
    const std::size_t start = at_;
    while (at_ < body_.size() && !isSpace(body_[at_])) ++at_;
    if (at_ == start) return std::nullopt;
    double value = 0.0;
    const char* first = body_.data() + start;
    const char* last = body_.data() + at_;
    // The format's numbers are C's, which std::from_chars reads but for a leading '+'.
    if (last - first > 1 && *first == '+' && first[1] != '+' && first[1] != '-') ++first;
    const auto result = std::from_chars(first, last, value);
    // The whole token must be a number: "1.5x" stops at the x and fails, and a value beyond a
    // double's range sets ec.
    if (result.ec != std::errc() || result.ptr != last) return std::nullopt;
    return value;
  }

  std::optional<double> nextBinary(Type type) {
    const std::size_t size = sizeOf(type);
    if (remaining() < size) return std::nullopt;
    unsigned char raw[8];
    std::memcpy(raw, body_.data() + at_, size);
    at_ += size;
    // Swaps only when the file's byte order differs from the machine's. On a little-endian machine
    // a big-endian int16 01 02 becomes 02 01 and loads as 258.
    const bool swap = (format_ == Format::BinaryBig) != (std::endian::native == std::endian::big);
    if (swap)
      for (std::size_t i = 0; i < size / 2; ++i) std::swap(raw[i], raw[size - 1 - i]);
    // A double holds all these integer and float types exactly, so nothing is lost in the
    // conversion.
    switch (type) {
      case Type::Int8: return static_cast<double>(std::bit_cast<std::int8_t>(raw[0]));
      case Type::UInt8: return static_cast<double>(raw[0]);
      case Type::Int16: return static_cast<double>(load<std::int16_t>(raw));
      case Type::UInt16: return static_cast<double>(load<std::uint16_t>(raw));
      case Type::Int32: return static_cast<double>(load<std::int32_t>(raw));
      case Type::UInt32: return static_cast<double>(load<std::uint32_t>(raw));
      case Type::Float32: return static_cast<double>(load<float>(raw));
      case Type::Float64: return load<double>(raw);
    }
    return std::nullopt;
  }

  // Copies instead of casting the pointer, since raw is a byte array with no promise of alignment
  // for T.
  template <typename T>
  static T load(const unsigned char* raw) {
    T value;
    std::memcpy(&value, raw, sizeof value);
    return value;
  }

  std::string_view body_;
  Format format_;
  std::size_t at_ = 0;
};

struct Header {
  Format format = Format::Ascii;
  std::vector<Element> elements;
  // Offset just past the line end of end_header; in a binary file the first value starts right
  // there.
  std::size_t bodyStart = 0;
};

// Reads line by line and stops at end_header, so the bytes of a binary body are not taken for
// lines unless that line is absent.
MStatus parseHeader(std::string_view bytes, Header& header) {
  std::size_t at = 0;
  bool haveFormat = false, first = true;
  while (true) {
    const std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) return plyError("the header has no end_header line");
    std::string_view line = bytes.substr(at, end - at);
    at = end + 1;
    // Lines may end in "\r\n"; left in place, the '\r' would become part of the last word.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto w = words(line);
    if (first) {
      if (w.size() != 1 || w[0] != "ply") return plyError("the file does not start with 'ply'");
      first = false;
      continue;
    }
    if (w.empty() || w[0] == "comment" || w[0] == "obj_info") continue;
    if (w[0] == "end_header") break;
    if (w[0] == "format") {
      if (w.size() != 3 || w[2] != "1.0")
        return plyError("bad format line '" + std::string(line) + "'");
      if (w[1] == "ascii") {
        header.format = Format::Ascii;
      } else if (w[1] == "binary_little_endian") {
        header.format = Format::BinaryLittle;
      } else if (w[1] == "binary_big_endian") {
        header.format = Format::BinaryBig;
      } else {
        return plyError("unknown format '" + std::string(w[1]) + "'");
      }
      haveFormat = true;
    } else if (w[0] == "element") {
      Element element;
      if (w.size() != 3) return plyError("bad element line '" + std::string(line) + "'");
      element.name = w[1];
      const auto result = std::from_chars(w[2].data(), w[2].data() + w[2].size(), element.count);
      // A sign, trailing text ("12a") or a number beyond 64 bits fails here, as from_chars reads
      // no minus for an unsigned type.
      if (result.ec != std::errc() || result.ptr != w[2].data() + w[2].size())
        return plyError("bad element count in '" + std::string(line) + "'");
      header.elements.push_back(std::move(element));
    } else if (w[0] == "property") {
      // A property belongs to the element declared last, so there must be one.
      if (header.elements.empty()) return plyError("a property before any element");
      Property property;
      std::optional<Type> type, countType;
      if (w.size() == 5 && w[1] == "list") {
        property.isList = true;
        countType = typeFromName(w[2]);
        type = typeFromName(w[3]);
        property.name = w[4];
        // A list length must be an integer type; clearing it sends the line to the error below.
        if (countType == Type::Float32 || countType == Type::Float64) countType.reset();
      } else if (w.size() == 3) {
        type = typeFromName(w[1]);
        property.name = w[2];
        countType = Type::UInt8;
      }
      if (!type || !countType) return plyError("bad property line '" + std::string(line) + "'");
      property.type = *type;
      property.countType = *countType;
      header.elements.back().properties.push_back(std::move(property));
    } else {
      return plyError("unknown header line '" + std::string(line) + "'");
    }
  }
  if (!haveFormat) return plyError("the header has no format line");
  header.bodyStart = at;
  return MStatus::kSuccess;
}

// Returns the first match in file order, or -1. The list flag must agree too, so a scalar called
// "vertex_indices" is not taken for the face list.
int findProperty(const Element& element, std::initializer_list<std::string_view> names,
                 bool list) {
  for (std::size_t i = 0; i < element.properties.size(); ++i)
    for (std::string_view name : names)
      if (element.properties[i].name == name && element.properties[i].isList == list)
        return static_cast<int>(i);
  return -1;
}

}  // namespace

// Stricter than parseHeader, which also accepts blanks around the word on the first line.
bool looksLikePly(std::string_view bytes) {
  return bytes.starts_with("ply\n") || bytes.starts_with("ply\r\n");
}

MStatus readPly(std::string_view bytes, PlyMesh& mesh) {
  mesh = PlyMesh{};
  Header header;
  if (MStatus status = parseHeader(bytes, header); !status) return status;
  const bool binary = header.format != Format::Ascii;
  BodyReader reader(bytes.substr(header.bodyStart), header.format);

  bool haveVertices = false, haveFaces = false;
  // One record's scalars by property index, so x, y and z may stand in any order among other
  // properties.
  std::vector<double> record;
  std::vector<std::uint64_t> polygon;
  for (const Element& element : header.elements) {
    // Such an element takes no bytes in the body, and in a binary file its minimum would be a zero
    // divisor below.
    if (element.properties.empty()) continue;
    // The fewest bytes one record can take (an ASCII value takes at least one character and a
    // separator): a count beyond what is left is a cut-short or broken file, found before
    // reading or allocating anything for it.
    std::size_t minimum = 0;
    for (const Property& p : element.properties)
      minimum += binary ? sizeOf(p.isList ? p.countType : p.type) : 2;
    // The last value of the body needs no separator: three ASCII values take at least 5
    // characters, as in "0 0 0".
    if (!binary) minimum -= 1;
    // Dividing avoids the overflow that count * minimum could have. With 100 bytes left and
    // 24-byte records the quotient is 4, so a count of 5 is rejected.
    if (element.count > reader.remaining() / minimum) {
      return plyError("the file ends before its " + std::to_string(element.count) + " '" +
                      element.name + "' records");
    }

    const bool isVertex = element.name == "vertex";
    const bool isFace = element.name == "face";
    int xyz[3] = {-1, -1, -1};
    int indices = -1;
    if (isVertex) {
      if (haveVertices) return plyError("two 'vertex' elements");
      haveVertices = true;
      xyz[0] = findProperty(element, {"x"}, false);
      xyz[1] = findProperty(element, {"y"}, false);
      xyz[2] = findProperty(element, {"z"}, false);
      if (xyz[0] < 0 || xyz[1] < 0 || xyz[2] < 0)
        return plyError("the 'vertex' element has no x, y and z properties");
      // The check above keeps this count within the size of the body.
      mesh.positions.reserve(static_cast<std::size_t>(element.count));
    }
    if (isFace) {
      if (haveFaces) return plyError("two 'face' elements");
      haveFaces = true;
      indices = findProperty(element, {"vertex_indices", "vertex_index"}, true);
      if (indices < 0) return plyError("the 'face' element has no vertex_indices list");
    }

    // Slots of list properties stay 0 and are not used.
    record.assign(element.properties.size(), 0.0);
    for (std::uint64_t r = 0; r < element.count; ++r) {
      for (std::size_t p = 0; p < element.properties.size(); ++p) {
        const Property& property = element.properties[p];
        const auto cut = [&] {
          mesh = PlyMesh{};
          return plyError("'" + element.name + "' record " + std::to_string(r) + " of " +
                          std::to_string(element.count) + " is cut short or unreadable");
        };
        if (!property.isList) {
          const auto value = reader.next(property.type);
          if (!value) return cut();
          record[p] = *value;
          continue;
        }
        const auto length = reader.next(property.countType);
        if (!length) return cut();
        // Must come before the cast, which is undefined for a double out of range. NaN fails the
        // floor comparison and infinity the last one; each item takes at least a byte, so a longer
        // list cannot fit.
        if (*length < 0 || *length != std::floor(*length) ||
            *length > static_cast<double>(reader.remaining()))
          return cut();
        const auto n = static_cast<std::size_t>(*length);
        // In elements other than the face element indices is -1, so their lists are read only to
        // move past them.
        const bool keep = static_cast<int>(p) == indices;
        if (keep) polygon.clear();
        for (std::size_t i = 0; i < n; ++i) {
          const auto value = reader.next(property.type);
          if (!value) return cut();
          if (!keep) continue;
          // Keeps the later casts to 32 bits exact; NaN fails the floor comparison, and the
          // largest 32-bit value is itself refused.
          if (*value < 0 || *value != std::floor(*value) ||
              *value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
            mesh = PlyMesh{};
            return plyError("face " + std::to_string(r) + " has the vertex index " +
                            std::to_string(*value));
          }
          polygon.push_back(static_cast<std::uint64_t>(*value));
        }
        // A fan from the first corner; polygons of fewer than three corners are dropped.
        for (std::size_t i = 1; keep && i + 1 < polygon.size(); ++i) {
          // Corners 4 5 6 7 give 4 5 6 at i = 1 and 4 6 7 at i = 2, so n corners make n - 2
          // triangles.
          mesh.triangles.push_back({static_cast<std::uint32_t>(polygon[0]),
                                    static_cast<std::uint32_t>(polygon[i]),
                                    static_cast<std::uint32_t>(polygon[i + 1])});
        }
      }
      if (isVertex)
        mesh.positions.push_back({record[static_cast<std::size_t>(xyz[0])],
                                  record[static_cast<std::size_t>(xyz[1])],
                                  record[static_cast<std::size_t>(xyz[2])]});
    }
  }

  // Positions are complete only now. A file with triangles but no vertices fails at its first
  // triangle.
  for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
    for (std::uint32_t v : mesh.triangles[t]) {
      if (v >= mesh.positions.size()) {
        // Taken before the mesh is cleared, since the message needs it; v is a copy for the same
        // reason.
        const std::size_t vertices = mesh.positions.size();
        mesh = PlyMesh{};
        return plyError("a face uses vertex " + std::to_string(v) + " of " +
                        std::to_string(vertices));
      }
    }
  }
  return MStatus::kSuccess;
}

}  // namespace meshfill
