// OFF reading: the keyword and counts, then the records line by line; a '#' starts a comment
// that runs to the end of its line, and blank lines are skipped.

#include "io/OffReader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

namespace meshfill {
namespace {

MStatus offError(std::size_t line, const std::string& message) {
  return MStatus(MStatus::kFailure, "OFF line " + std::to_string(line) + ": " + message);
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The file's lines with comments cut off, one non-blank line at a time.
class Lines {
public:
  explicit Lines(std::string_view bytes) : bytes_(bytes) {}

  // The next line that holds more than blanks; false at the end of the file.
  bool next(std::string_view& line) {
    while (at_ < bytes_.size()) {
      std::size_t end = bytes_.find('\n', at_);
      if (end == std::string_view::npos) end = bytes_.size();
      line = bytes_.substr(at_, end - at_);
      at_ = end + 1;
      ++number_;
      if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
        line = line.substr(0, hash);
      if (std::any_of(line.begin(), line.end(), [](char c) { return !isBlank(c); })) return true;
    }
    return false;
  }
  std::size_t number() const { return number_; }
  // Lines not yet read: at least one per record still to come.
  std::size_t remaining() const {
    if (at_ >= bytes_.size()) return 0;
    const std::string_view rest = bytes_.substr(at_);
    return static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\n')) +
           (rest.back() != '\n');
  }

private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  std::size_t number_ = 0;  // of the line last read, from 1
};

// The blank-separated words of one line.
class Words {
public:
  explicit Words(std::string_view line) : line_(line) {}
  bool next(std::string_view& word) {
    while (at_ < line_.size() && isBlank(line_[at_])) ++at_;
    const std::size_t start = at_;
    while (at_ < line_.size() && !isBlank(line_[at_])) ++at_;
    word = line_.substr(start, at_ - start);
    return !word.empty();
  }
  template <typename T>
  bool number(T& value) {
    std::string_view word;
    if (!next(word)) return false;
    const auto result = std::from_chars(word.data(), word.data() + word.size(), value);
    return result.ec == std::errc() && result.ptr == word.data() + word.size();
  }

private:
  std::string_view line_;
  std::size_t at_ = 0;
};

// The keyword's letters before OFF: ST (texture coordinates), C (colours), N (normals);
// 4 and n (other dimensions) are known and refused.
enum class Keyword { None, Off, OtherDimension };

Keyword keywordOf(std::string_view word) {
  if (!word.ends_with("OFF")) return Keyword::None;
  std::string_view prefix = word.substr(0, word.size() - 3);
  if (prefix.starts_with("ST")) prefix.remove_prefix(2);
  if (prefix.starts_with("C")) prefix.remove_prefix(1);
  if (prefix.starts_with("N")) prefix.remove_prefix(1);
  if (prefix.empty()) return Keyword::Off;
  if (prefix == "4" || prefix == "n" || prefix == "4n") return Keyword::OtherDimension;
  return Keyword::None;
}

}  // namespace

bool looksLikeOff(std::string_view bytes) {
  Lines lines(bytes.substr(0, std::min<std::size_t>(bytes.size(), 256)));
  std::string_view line, word;
  return lines.next(line) && Words(line).next(word) && keywordOf(word) != Keyword::None;
}

MStatus readOff(std::string_view bytes, PlyMesh& mesh) {
  mesh = PlyMesh{};
  Lines lines(bytes);
  std::string_view line;
  if (!lines.next(line)) return offError(lines.number(), "the file holds no header");

  // The keyword line, which may carry the counts too; without a keyword the counts come first.
  Words header(line);
  std::string_view word;
  header.next(word);
  const Keyword keyword = keywordOf(word);
  if (keyword == Keyword::OtherDimension)
    return offError(lines.number(), "only three-dimensional OFF files are read");
  if (keyword == Keyword::Off) {
    std::string_view extra;
    Words rest = header;
    if (rest.next(extra) && extra == "BINARY")
      return offError(lines.number(), "binary OFF files are not read");
    if (!rest.next(extra)) {
      if (!lines.next(line)) return offError(lines.number(), "the file ends before its counts");
      header = Words(line);
    }
  } else {
    header = Words(line);
  }
  std::uint64_t vertexCount = 0, faceCount = 0;
  if (!header.number(vertexCount) || !header.number(faceCount))
    return offError(lines.number(), "the vertex and face counts are missing or not whole numbers");
  if (vertexCount > UINT32_MAX)
    return offError(lines.number(), "more than " + std::to_string(UINT32_MAX) + " vertices");
  // Each record takes a line of its own: counts beyond the lines left are a broken or cut-short
  // file, found before anything is allocated for them.
  const std::size_t left = lines.remaining();
  if (vertexCount > left || faceCount > left - vertexCount) {
    return offError(lines.number(), "the header declares " + std::to_string(vertexCount) +
                                        " vertices and " + std::to_string(faceCount) +
                                        " faces, but only " + std::to_string(left) +
                                        " lines follow");
  }

  mesh.positions.reserve(static_cast<std::size_t>(vertexCount));
  for (std::uint64_t v = 0; v < vertexCount; ++v) {
    std::array<double, 3> p{};
    if (!lines.next(line)) {
      mesh = PlyMesh{};
      return offError(lines.number(), "the file ends after " + std::to_string(v) + " of " +
                                          std::to_string(vertexCount) + " vertices");
    }
    Words words(line);
    if (!words.number(p[0]) || !words.number(p[1]) || !words.number(p[2])) {
      mesh = PlyMesh{};
      return offError(lines.number(), "vertex " + std::to_string(v) + " is not three numbers");
    }
    mesh.positions.push_back(p);
  }

  for (std::uint64_t f = 0; f < faceCount; ++f) {
    const auto fail = [&](const std::string& message) {
      mesh = PlyMesh{};
      return offError(lines.number(), message);
    };
    if (!lines.next(line)) {
      return fail("the file ends after " + std::to_string(f) + " of " +
                  std::to_string(faceCount) + " faces");
    }
    Words words(line);
    std::uint64_t corners = 0;
    // A corner takes at least one character of the line: a longer count is broken.
    if (!words.number(corners) || corners > line.size())
      return fail("face " + std::to_string(f) + " has no usable corner count");
    std::uint32_t first = 0, previous = 0;
    for (std::uint64_t c = 0; c < corners; ++c) {
      std::int64_t index = -1;
      if (!words.number(index)) {
        return fail("face " + std::to_string(f) + " has fewer than its " +
                    std::to_string(corners) + " vertex indices");
      }
      if (index < 0 || static_cast<std::uint64_t>(index) >= vertexCount) {
        return fail("face " + std::to_string(f) + " uses vertex " + std::to_string(index) +
                    " of " + std::to_string(vertexCount));
      }
      const auto v = static_cast<std::uint32_t>(index);
      // A fan from the first corner; polygons of fewer than three corners give none.
      if (c == 0) first = v;
      if (c >= 2) mesh.triangles.push_back({first, previous, v});
      previous = v;
    }
  }
  return MStatus::kSuccess;
}

}  // namespace meshfill
