// OBJ reading: one pass over the bytes, a line at a time; only `v` and `f` lines are looked at
// word by word, every other line is passed over to its end.

#include "io/ObjReader.h"

#include "io/Quoted.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace meshfill {
namespace {

MStatus objError(std::size_t line, const std::string& message) {
  return MStatus(MStatus::kFailure, "OBJ line " + std::to_string(line) + ": " + message);
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// A word quoted in a message: short, whatever the file holds (the import keeps it printable).
std::string quoted(std::string_view word) {
  constexpr std::size_t kLongest = 24;
  return quotedWord(word, kLongest);
}

// The words of the file's lines, with comments cut off and continued lines joined.
class ObjText {
public:
  explicit ObjText(std::string_view bytes) : bytes_(bytes) {}

  bool atEnd() const { return at_ >= bytes_.size(); }
  // The line the reading is on, from 1.
  std::size_t line() const { return line_; }

  // The next word of the current line; false at its end (the rest of a comment is passed over).
  bool word(std::string_view& out) {
    skipBlanks();
    if (atEnd() || bytes_[at_] == '\n') return false;
    if (bytes_[at_] == '#') {
      skipRest();
      return false;
    }
    const std::size_t start = at_;
    while (!atEnd()) {
      const char c = bytes_[at_];
      if (isBlank(c) || c == '\n' || c == '#' || continuationAt(at_)) break;
      ++at_;
    }
    out = bytes_.substr(start, at_ - start);
    return true;
  }

  // Passes over the rest of the current line and its end.
  void nextLine() {
    skipRest();
    if (!atEnd()) {
      ++at_;
      ++line_;
    }
  }

private:
  // A backslash that ends a line: the next line goes on this one.
  bool continuationAt(std::size_t i) const {
    if (bytes_[i] != '\\') return false;
    if (i + 1 < bytes_.size() && bytes_[i + 1] == '\n') return true;
    return i + 2 < bytes_.size() && bytes_[i + 1] == '\r' && bytes_[i + 2] == '\n';
  }

  void skipBlanks() {
    while (!atEnd()) {
      if (isBlank(bytes_[at_])) {
        ++at_;
      } else if (continuationAt(at_)) {
        at_ = bytes_.find('\n', at_) + 1;
        ++line_;
      } else {
        return;
      }
    }
  }

  // To the end of the current line (its '\n' or the end of the file), across continuations.
  void skipRest() {
    while (!atEnd()) {
      const void* found = std::memchr(bytes_.data() + at_, '\n', bytes_.size() - at_);
      if (!found) {
        at_ = bytes_.size();
        return;
      }
      const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - bytes_.data());
      const bool continued =
          (end >= 1 && bytes_[end - 1] == '\\') ||
          (end >= 2 && bytes_[end - 1] == '\r' && bytes_[end - 2] == '\\');
      if (!continued) {
        at_ = end;
        return;
      }
      at_ = end + 1;
      ++line_;
    }
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
};

// The decimal order of magnitude of a number's word (the power of ten of its first significant
// digit), for one that std::from_chars found out of range: below zero it is too small for a
// double, else too large.
long magnitudeOf(std::string_view word) {
  long digitsBeforePoint = 0, leadingZerosAfterPoint = 0;
  bool point = false, significant = false;
  std::size_t i = word[0] == '-' || word[0] == '+' ? 1 : 0;
  for (; i < word.size() && word[i] != 'e' && word[i] != 'E'; ++i) {
    if (word[i] == '.') {
      point = true;
    } else if (word[i] != '0' || significant) {
      significant = true;
      if (!point) ++digitsBeforePoint;
    } else if (point) {
      ++leadingZerosAfterPoint;
    }
  }
  long exponent = 0;
  if (i + 1 < word.size()) {
    const char* first = word.data() + i + 1;
    if (*first == '+') ++first;
    const auto result = std::from_chars(first, word.data() + word.size(), exponent);
    if (result.ec == std::errc::result_out_of_range)
      exponent = *first == '-' ? std::numeric_limits<long>::min() / 2
                               : std::numeric_limits<long>::max() / 2;
  }
  const long own = digitsBeforePoint > 0 ? digitsBeforePoint - 1 : -1 - leadingZerosAfterPoint;
  return own + exponent;
}

// A number as C writes it (a leading '+' too). A number too small for a double reads as zero of
// its sign; false, with the reason, for a word that is no number or one too large.
bool parseNumber(std::string_view word, double& value, std::string& reason) {
  std::string_view digits = word;
  if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-' && digits[1] != '+')
    digits.remove_prefix(1);
  const char* end = digits.data() + digits.size();
  const auto result = std::from_chars(digits.data(), end, value);
  const bool outOfRange = result.ec == std::errc::result_out_of_range;
  if (result.ptr != end || (result.ec != std::errc() && !outOfRange)) {
    reason = quoted(word) + " is not a number";
    return false;
  }
  if (outOfRange) {
    if (magnitudeOf(word) >= 0) {
      reason = quoted(word) + " is too large for a double";
      return false;
    }
    value = digits[0] == '-' ? -0.0 : 0.0;
  }
  return true;
}

// The corner of a quadrilateral from which its split runs: the first where the angles between its
// two edges and the diagonal add up to more than a half turn (where it is concave), else 0.
std::size_t quadStart(const std::array<std::array<double, 3>, 4>& p) {
  const auto unitFrom = [](const std::array<double, 3>& from, const std::array<double, 3>& to) {
    std::array<double, 3> d{to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (double& c : d) c /= length;  // a zero edge gives NaN angles: no concave corner
    return d;
  };
  const auto angle = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return std::acos(std::clamp(a[0] * b[0] + a[1] * b[1] + a[2] * b[2], -1.0, 1.0));
  };
  constexpr double kHalfTurn = 3.14159265358979323846;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& v = p[i];
    const auto left = unitFrom(v, p[(i + 3) % 4]);
    const auto diagonal = unitFrom(v, p[(i + 2) % 4]);
    const auto right = unitFrom(v, p[(i + 1) % 4]);
    if (angle(left, diagonal) + angle(right, diagonal) > kHalfTurn) return i;
  }
  return 0;
}

// Polygons of more corners than this are split as a fan from their first corner: ear clipping
// takes time that grows with the square of the corners (or faster, for many concave ones).
constexpr std::size_t kMostClippedCorners = 256;

// Ear clipping (Meisters' two-ears theorem: a simple polygon always has a corner whose
// triangle with its neighbours lies inside it; cutting it off leaves a simple polygon). The
// polygon is projected onto the coordinate plane its Newell normal is closest to. An outline
// that crosses itself, or one with no area there, leaves corners no ear can take: those are
// split as a fan. The triangles keep the polygon's winding; buffers are kept across polygons.
class EarClipper {
public:
  // Writes the ring's ring.size() - 2 triangles to out[0 ...].
  void split(const std::vector<std::array<double, 3>>& positions,
             const std::vector<std::uint32_t>& ring, std::array<std::uint32_t, 3>* out) {
    const std::size_t n = ring.size();
    std::array<double, 3> normal{0, 0, 0};
    for (std::size_t i = 0; i < n; ++i) {
      const auto& a = positions[ring[i]];
      const auto& b = positions[ring[(i + 1) % n]];
      normal[0] += (a[1] - b[1]) * (a[2] + b[2]);
      normal[1] += (a[2] - b[2]) * (a[0] + b[0]);
      normal[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    std::size_t axis = 0;
    for (std::size_t k = 1; k < 3; ++k)
      if (std::fabs(normal[k]) > std::fabs(normal[axis])) axis = k;
    // (u, v, axis) in cyclic order: the outline turns counter-clockwise seen along +axis
    // exactly when the normal points that way.
    const std::size_t u = (axis + 1) % 3, v = (axis + 2) % 3;
    const double turn = normal[axis] < 0 ? -1.0 : 1.0;
    flat_.resize(n);
    next_.resize(n);
    previous_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const auto& p = positions[ring[i]];
      flat_[i] = {p[u], turn * p[v]};
      next_[i] = (i + 1) % n;
      previous_[i] = (i + n - 1) % n;
    }
    std::size_t left = n, at = 0, tried = 0, written = 0;
    bool flatEars = false;  // after a whole round without an ear: ears of no area too
    while (left > 3) {
      if (isEar(at, left, flatEars)) {
        out[written++] = {ring[previous_[at]], ring[at], ring[next_[at]]};
        next_[previous_[at]] = next_[at];
        previous_[next_[at]] = previous_[at];
        at = next_[at];
        --left;
        tried = 0;
        flatEars = false;
        continue;
      }
      at = next_[at];
      if (++tried <= left) continue;
      if (flatEars) break;
      flatEars = true;
      tried = 0;
    }
    // The last triangle, or a fan over the corners that no ear took.
    for (std::size_t k = next_[at]; next_[k] != at; k = next_[k])
      out[written++] = {ring[at], ring[k], ring[next_[k]]};
  }

private:
  using Point = std::array<double, 2>;

  static double cross(const Point& a, const Point& b, const Point& c) {
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
  }

  // Whether the corner's triangle turns the polygon's way and holds no other corner (on its
  // edges counts; a corner at one of its own positions does not).
  bool isEar(std::size_t at, std::size_t left, bool flatEars) const {
    const Point& a = flat_[previous_[at]];
    const Point& b = flat_[at];
    const Point& c = flat_[next_[at]];
    const double area = cross(a, b, c);
    if (area < 0 || (area == 0 && !flatEars)) return false;
    std::size_t k = next_[next_[at]];
    for (std::size_t seen = 3; seen < left; ++seen, k = next_[k]) {
      const Point& q = flat_[k];
      if (q == a || q == b || q == c) continue;
      if (cross(a, b, q) >= 0 && cross(b, c, q) >= 0 && cross(c, a, q) >= 0) return false;
    }
    return true;
  }

  std::vector<Point> flat_;
  std::vector<std::size_t> next_, previous_;
};

class ObjParser {
public:
  ObjParser(std::string_view bytes, PlyMesh& mesh) : text_(bytes), mesh_(mesh) {}

  MStatus parse() {
    while (!text_.atEnd()) {
      std::string_view keyword;
      if (text_.word(keyword)) {
        MStatus status;
        if (keyword == "v")
          status = readVertex();
        else if (keyword == "f")
          status = readFace();
        if (!status) return status;
      }
      text_.nextLine();
    }
    if (forwardLine_ != 0 && forwardIndex_ >= mesh_.positions.size()) {
      return objError(forwardLine_, "a face uses vertex " + std::to_string(forwardIndex_ + 1) +
                                        " of " + std::to_string(mesh_.positions.size()));
    }
    splitQuads();
    splitPolygons();
    return MStatus::kSuccess;
  }

private:
  MStatus readVertex() {
    const std::size_t v = mesh_.positions.size();
    if (v >= UINT32_MAX)
      return objError(text_.line(), "more than " + std::to_string(UINT32_MAX) + " vertices");
    std::array<double, 4> c{0, 0, 0, 1};
    std::size_t count = 0;
    std::string_view word;
    std::string reason;
    for (; text_.word(word); ++count) {
      // Numbers after the fourth (a colour) are read past.
      if (count < 4 && !parseNumber(word, c[count], reason))
        return objError(text_.line(), "vertex " + std::to_string(v + 1) + ": " + reason);
    }
    if (count < 3) {
      return objError(text_.line(), "vertex " + std::to_string(v + 1) + " has " +
                                        std::to_string(count) + " coordinates, not 3");
    }
    if (count == 4) {
      if (c[3] == 0 || !std::isfinite(c[3])) {
        return objError(text_.line(), "vertex " + std::to_string(v + 1) +
                                          " has a weight of 0 or one that is not finite");
      }
      for (std::size_t k = 0; k < 3; ++k) c[k] /= c[3];
    }
    mesh_.positions.push_back({c[0], c[1], c[2]});
    return MStatus::kSuccess;
  }

  // One corner's position index, counted from 0, into `index`.
  MStatus cornerIndex(std::string_view word, std::uint32_t& index) {
    const char* first = word.data() + (word.size() > 1 && word[0] == '+' && word[1] != '-');
    const char* end = word.data() + word.size();
    std::int64_t written = 0;
    const auto result = std::from_chars(first, end, written);
    if (result.ec != std::errc() || (result.ptr != end && *result.ptr != '/'))
      return objError(text_.line(), "face corner " + quoted(word) + " is not a vertex index");
    const std::uint64_t before = mesh_.positions.size();
    if (written == 0)
      return objError(text_.line(), "a face uses vertex 0; vertices count from 1");
    if (written < 0) {
      const auto back = static_cast<std::uint64_t>(-(written + 1)) + 1;
      if (back > before) {
        return objError(text_.line(), "a face uses vertex " + std::to_string(written) +
                                          " with " + std::to_string(before) + " before it");
      }
      index = static_cast<std::uint32_t>(before - back);
      return MStatus::kSuccess;
    }
    if (static_cast<std::uint64_t>(written) > UINT32_MAX) {
      return objError(text_.line(), "a face uses vertex " + std::to_string(written) +
                                        "; more than " + std::to_string(UINT32_MAX) +
                                        " vertices are not read");
    }
    index = static_cast<std::uint32_t>(written - 1);
    // A vertex further down: checked once all are read, against the largest such index.
    if (index >= before && (forwardLine_ == 0 || index > forwardIndex_)) {
      forwardIndex_ = index;
      forwardLine_ = text_.line();
    }
    return MStatus::kSuccess;
  }

  MStatus readFace() {
    corners_.clear();
    std::string_view word;
    while (text_.word(word)) {
      std::uint32_t index = 0;
      if (MStatus status = cornerIndex(word, index); !status) return status;
      corners_.push_back(index);
    }
    if (corners_.size() < 3) return MStatus::kSuccess;
    // A fan for now; a quadrilateral's or polygon's split waits for positions that may come
    // further down.
    if (corners_.size() == 4) quads_.push_back(mesh_.triangles.size());
    if (corners_.size() > 4 && corners_.size() <= kMostClippedCorners)
      polygons_.push_back({mesh_.triangles.size(), static_cast<std::uint32_t>(corners_.size())});
    for (std::size_t c = 2; c < corners_.size(); ++c)
      mesh_.triangles.push_back({corners_[0], corners_[c - 1], corners_[c]});
    return MStatus::kSuccess;
  }

  // Each quadrilateral's fan (a, b, c), (a, c, d) split again from its concave corner.
  void splitQuads() {
    for (const std::size_t t : quads_) {
      auto& first = mesh_.triangles[t];
      auto& second = mesh_.triangles[t + 1];
      const std::array<std::uint32_t, 4> q{first[0], first[1], first[2], second[2]};
      const std::size_t s =
          quadStart({mesh_.positions[q[0]], mesh_.positions[q[1]], mesh_.positions[q[2]],
                     mesh_.positions[q[3]]});
      first = {q[s], q[(s + 1) % 4], q[(s + 2) % 4]};
      second = {q[s], q[(s + 2) % 4], q[(s + 3) % 4]};
    }
  }

  // Each larger polygon's fan split again by ear clipping (see EarClipper).
  void splitPolygons() {
    for (const Polygon& polygon : polygons_) {
      auto* fan = &mesh_.triangles[polygon.firstTriangle];
      ring_.assign({fan[0][0], fan[0][1]});
      for (std::uint32_t k = 0; k + 2 < polygon.corners; ++k) ring_.push_back(fan[k][2]);
      clipper_.split(mesh_.positions, ring_, fan);
    }
  }

  ObjText text_;
  PlyMesh& mesh_;
  std::vector<std::uint32_t> corners_;  // of the face being read, kept across faces
  std::vector<std::size_t> quads_;      // the first triangle of each quadrilateral's fan
  struct Polygon {
    std::size_t firstTriangle;
    std::uint32_t corners;
  };
  std::vector<Polygon> polygons_;       // those of more corners, up to kMostClippedCorners
  std::vector<std::uint32_t> ring_;     // a polygon's corners, kept across polygons
  EarClipper clipper_;
  std::uint32_t forwardIndex_ = 0;      // the largest index past the vertices read so far
  std::size_t forwardLine_ = 0;         // and its line; 0 for none
};

}  // namespace

MStatus readObj(std::string_view bytes, PlyMesh& mesh) {
  mesh = PlyMesh{};
  ObjParser parser(bytes, mesh);
  MStatus status = parser.parse();
  if (!status) mesh = PlyMesh{};
  return status;
}

}  // namespace meshfill
