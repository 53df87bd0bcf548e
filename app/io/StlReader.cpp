// STL: one pass over the bytes; ASCII numbers by std::from_chars.

#include "io/StlReader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

namespace meshfill {
namespace {

constexpr std::size_t kHeader = 84;  // 80 bytes of text and a 32-bit facet count
constexpr std::size_t kFacet = 50;   // a normal, three corners (12 floats) and 2 spare bytes

MStatus stlError(const std::string& message) {
  return MStatus(MStatus::kFailure, "STL: " + message);
}

// Assembling the value byte by byte makes it independent of the host's byte order and of the
// alignment of `at`. The unsigned cast matters: a plain char of 0x80 or more could be negative and
// would set the higher bits as well.
std::uint32_t loadU32(const char* at) {
  const auto* b = reinterpret_cast<const unsigned char*>(at);
  return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
         std::uint32_t(b[3]) << 24;
}

// A little-endian IEEE single, as the format stores it.
double loadFloat(const char* at) {
  const std::uint32_t bits = loadU32(at);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return static_cast<double>(value);
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool startsWithSolid(std::string_view bytes) {
  // A file of blanks only gives npos here; the minimum turns that into the size, so substr yields
  // an empty view instead of throwing.
  const std::size_t text = std::min(bytes.find_first_not_of(" \t\r\n\f\v"), bytes.size());
  const std::string_view rest = bytes.substr(text);
  if (rest.size() < 5) return false;
  for (std::size_t i = 0; i < 5; ++i)
    if ((rest[i] | 0x20) != "solid"[i]) return false;
  // The keyword must stand alone: "solid" at the very end or before a blank counts, "solidity"
  // does not.
  return rest.size() == 5 || isBlank(rest[5]);
}

MStatus readBinary(std::string_view bytes, PlyMesh& mesh) {
  if (bytes.size() < kHeader) {
    return stlError("a binary file of " + std::to_string(bytes.size()) +
                    " bytes is shorter than its 84-byte header");
  }
  const std::uint64_t facets = loadU32(bytes.data() + 80);
  // Whole facets that fit after the header: 184 bytes leave 100, so room is 2. Checking the
  // declared count against this before the resizes keeps a false count from asking for more memory
  // than the file's size justifies. Leftover bytes are ignored.
  const std::uint64_t room = (bytes.size() - kHeader) / kFacet;
  if (facets > room) {
    return stlError("the header declares " + std::to_string(facets) + " facets and the file's " +
                    std::to_string(bytes.size()) + " bytes hold " + std::to_string(room) +
                    " (84 + 50 bytes a facet)");
  }
  mesh.positions.resize(3 * facets);
  mesh.triangles.resize(facets);
  for (std::size_t f = 0; f < facets; ++f) {
    // Facet 1, for example, starts at byte 84 + 50 = 134 and its corners at 146; corner k then
    // lies 12 * k bytes further on.
    const char* corners = bytes.data() + kHeader + f * kFacet + 12;  // past the normal
    for (std::size_t k = 0; k < 3; ++k) {
      auto& p = mesh.positions[3 * f + k];
      for (std::size_t axis = 0; axis < 3; ++axis)
        p[axis] = loadFloat(corners + 12 * k + 4 * axis);
    }
    // Corners are not shared between facets, so facet 2 gets positions 6, 7 and 8.
    const auto first = static_cast<std::uint32_t>(3 * f);
    mesh.triangles[f] = {first, first + 1, first + 2};
  }
  return MStatus::kSuccess;
}

// The words of an ASCII file, with the line each is on.
class Words {
public:
  // Only a view is kept, and the words handed out point into the same text, so the text must
  // outlive both.
  explicit Words(std::string_view text) : text_(text) {}
  // The next word, empty at the end.
  std::string_view next() {
    while (at_ < text_.size() && isBlank(text_[at_])) {
      // Lines are counted while the blanks before a word are passed, so after next() line() is the
      // line of the word just returned.
      if (text_[at_] == '\n') ++line_;
      ++at_;
    }
    const std::size_t start = at_;
    while (at_ < text_.size() && !isBlank(text_[at_])) ++at_;
    return text_.substr(start, at_ - start);
  }
  // Reads past the rest of the line (a solid's name).
  void skipLine() {
    const std::size_t end = text_.find('\n', at_);
    // Stops on the newline rather than after it, so that the following next() still counts that
    // line.
    at_ = end == std::string_view::npos ? text_.size() : end;
  }
  std::size_t line() const { return line_; }

private:
  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
};

bool is(std::string_view word, std::string_view keyword) {
  return word.size() == keyword.size() &&
         std::equal(word.begin(), word.end(), keyword.begin(),
                    [](char a, char b) { return (a | 0x20) == b; });
}

bool parseNumber(std::string_view word, double& value) {
  if (word.starts_with('+')) word.remove_prefix(1);
  // from_chars takes no leading '+', hence the removal above. It also stops at the first character
  // that doesn't fit, so the end pointer is compared too: "1.5x" is refused instead of being read
  // as 1.5. A number out of double's range fails through ec.
  const auto result = std::from_chars(word.data(), word.data() + word.size(), value);
  return result.ec == std::errc() && result.ptr == word.data() + word.size();
}

// Reads one facet after its "facet" keyword: its corners go to `mesh`.
MStatus readFacet(Words& words, PlyMesh& mesh) {
  const std::size_t facetLine = words.line();
  // Checks a word the caller has already read. At the end of the text the word is empty and
  // matches no keyword, so a truncated facet fails here with the current line.
  const auto expect = [&](std::string_view word, std::string_view keyword) {
    if (is(word, keyword)) return MStatus(MStatus::kSuccess);
    return stlError("line " + std::to_string(words.line()) + ": '" +
                    std::string(word.substr(0, 20)) + "' where '" + std::string(keyword) +
                    "' belongs");
  };
  if (MStatus s = expect(words.next(), "normal"); !s) return s;
  // These three words are not checked to be numbers; if one is missing, the "outer" check that
  // follows fails.
  for (int i = 0; i < 3; ++i) words.next();  // the normal: read past
  if (MStatus s = expect(words.next(), "outer"); !s) return s;
  if (MStatus s = expect(words.next(), "loop"); !s) return s;
  // Where this facet's corners begin; both the corner count and the fan's indices are derived from
  // it.
  const std::size_t first = mesh.positions.size();
  std::string_view word = words.next();
  for (; is(word, "vertex"); word = words.next()) {
    // Taken before the coordinates are read, because next() may move on to a later line when one
    // is missing.
    const std::size_t vertexLine = words.line();
    std::array<double, 3> p{};
    for (double& c : p) {
      if (!parseNumber(words.next(), c)) {
        return stlError("line " + std::to_string(vertexLine) + ": a vertex needs three numbers");
      }
    }
    mesh.positions.push_back(p);
  }
  // The loop above ended on a word that is already read, so that word is tested here and not a new
  // one.
  if (MStatus s = expect(word, "endloop"); !s) return s;
  if (MStatus s = expect(words.next(), "endfacet"); !s) return s;
  const std::size_t corners = mesh.positions.size() - first;
  if (corners < 3) {
    return stlError("line " + std::to_string(facetLine) + ": a facet of " +
                    std::to_string(corners) + " corners");
  }
  // Indices are 32-bit, so the size is checked before the casts below.
  if (mesh.positions.size() > UINT32_MAX) return stlError("more than 2^32 corners");
  // With first = 6 and four corners (6 to 9), k runs over 7 and 8 and gives triangles (6, 7, 8)
  // and (6, 8, 9), which keep the loop's winding. Three corners give one triangle.
  for (std::size_t k = first + 1; k + 1 < mesh.positions.size(); ++k) {
    mesh.triangles.push_back({static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(k),
                              static_cast<std::uint32_t>(k + 1)});
  }
  return MStatus::kSuccess;
}

MStatus readAscii(std::string_view text, PlyMesh& mesh) {
  Words words(text);
  for (std::string_view word = words.next(); !word.empty(); word = words.next()) {
    if (!is(word, "solid")) {
      return stlError("line " + std::to_string(words.line()) + ": '" +
                      std::string(word.substr(0, 20)) + "' where 'solid' belongs");
    }
    const std::size_t solidLine = words.line();
    // The name is free text and may itself contain words such as "facet", so the rest of the line
    // must be dropped before keywords are looked for.
    words.skipLine();
    // Reuses the outer `word`: the word that ends this loop is the one the two checks below
    // examine.
    for (word = words.next(); is(word, "facet"); word = words.next()) {
      if (MStatus s = readFacet(words, mesh); !s) return s;
    }
    if (word.empty()) {
      return stlError("the file ends before the 'endsolid' of the solid of line " +
                      std::to_string(solidLine));
    }
    if (!is(word, "endsolid")) {
      return stlError("line " + std::to_string(words.line()) + ": '" +
                      std::string(word.substr(0, 20)) + "' where 'facet' or 'endsolid' belongs");
    }
    words.skipLine();
  }
  return MStatus::kSuccess;
}

bool isAscii(std::string_view bytes) {
  if (!startsWithSolid(bytes)) return false;
  // The exact size is tested before the text is trusted as ASCII. The product is taken in 64 bits,
  // since a large count times 50 would wrap in 32 and could match by accident.
  if (bytes.size() >= kHeader &&
      kHeader + kFacet * std::uint64_t(loadU32(bytes.data() + 80)) == bytes.size())
    return false;  // a binary file whose header happens to start with "solid"
  return std::none_of(bytes.begin(), bytes.end(), [](char c) { return c & 0x80; });
}

}  // namespace

MStatus readStl(std::string_view bytes, PlyMesh& mesh) {
  mesh = {};
  MStatus status = isAscii(bytes) ? readAscii(bytes, mesh) : readBinary(bytes, mesh);
  // Either reader may fail with part of the mesh already filled in, so the result is emptied here
  // once for both.
  if (!status) mesh = {};
  return status;
}

}  // namespace meshfill
