// Query points read from .npy, PLY and text, and labels and distances written.

#include "io/QueryPoints.h"

#include "io/Npy.h"

#include "io/OutputFile.h"
#include "io/PlyReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace meshfill::io {
namespace {

// Turns a file or standard input into a flat array of x, y, z doubles, and writes labels or
// distances for such points. readPoints loads all the bytes, picks a format by extension or
// content, and parsePoints hands them to that format's parser; non-finite coordinates are refused.
// Errors travel up as MStatus text that gains context on the way, and a failed read leaves the
// array empty. The writers fill an OutputFile's buffer, offer to flush it as they go and end with
// commit; they match points to results by index.
MStatus fail(const std::string& message) { return MStatus(MStatus::kFailure, message); }

// "row 17 (x, y, z) has a non-finite coordinate" for the first such row, else success.
MStatus checkFinite(const std::vector<double>& xyz, const char* row) {
  // Steps by whole points, so the size must be a multiple of 3. The row reported counts from zero:
  // a bad value at i = 51 is row 17.
  for (std::size_t i = 0; i < xyz.size(); i += 3) {
    if (std::isfinite(xyz[i]) && std::isfinite(xyz[i + 1]) && std::isfinite(xyz[i + 2])) continue;
    char text[160];
    std::snprintf(text, sizeof text, "%s %zu (%g, %g, %g) has a non-finite coordinate", row,
                  i / 3, xyz[i], xyz[i + 1], xyz[i + 2]);
    return fail(text);
  }
  return MStatus::kSuccess;
}

// --- .npy ---

// The value of `key` in the header dictionary: the text after "'key':" up to the next ','
// at the top level (a tuple's commas are inside its parentheses).
bool dictValue(std::string_view dict, std::string_view key, std::string_view& value) {
  // The quotes are part of the search, so a key does not match inside a longer word.
  const std::string quoted = "'" + std::string(key) + "'";
  std::size_t at = dict.find(quoted);
  if (at == std::string_view::npos) return false;
  at = dict.find(':', at + quoted.size());
  if (at == std::string_view::npos) return false;
  std::size_t end = at + 1;
  // In "'shape': (5, 3), }" the comma after 5 is at depth 1 and is passed over; the one after the
  // parenthesis is at depth 0 and ends the value "(5, 3)". A closing brace ends a last entry that
  // has no comma.
  for (int depth = 0; end < dict.size(); ++end) {
    const char c = dict[end];
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if ((c == ',' && depth == 0) || c == '}') break;
  }
  value = dict.substr(at + 1, end - at - 1);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  return true;
}

// "(N, 3)" (or "(3,)", one point) to N.
bool parseShape(std::string_view text, std::uint64_t& rows) {
  if (text == "(3,)") {
    rows = 1;
    return true;
  }
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return false;
  text = text.substr(1, text.size() - 2);
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  std::string_view first = text.substr(0, comma), second = text.substr(comma + 1);
  while (!second.empty() && second.front() == ' ') second.remove_prefix(1);
  // A Python tuple may end in a comma, so "(5, 3,)" is accepted too.
  if (second != "3" && second != "3,") return false;
  // The whole field must be digits: an empty field, a sign or a space before the comma fails, and
  // so does a count beyond 64 bits.
  const auto [end, error] = std::from_chars(first.data(), first.data() + first.size(), rows);
  return error == std::errc() && end == first.data() + first.size();
}

template <class T>
T loadValue(const char* at, bool bigEndian) {
  using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
  // Copied rather than read through a cast pointer, since the header's length may leave the data
  // unaligned for T.
  Bits bits;
  std::memcpy(&bits, at, sizeof bits);
  // Bytes are swapped just when the file's order and the host's differ, so either kind of file
  // reads on either kind of host.
  if (bigEndian != (std::endian::native == std::endian::big)) {
    if constexpr (sizeof(T) == 8) bits = __builtin_bswap64(bits);
    else bits = __builtin_bswap32(bits);
  }
  return std::bit_cast<T>(bits);
}

MStatus parseNpy(std::string_view bytes, std::vector<double>& xyz) {
  // Ten bytes are the magic (6), the version (2) and the two length bytes of version 1, so those
  // reads are in range. Later versions have a four-byte length, which is checked once the version
  // is known.
  if (bytes.size() < 10 || bytes.substr(0, 6) != "\x93NUMPY")
    return fail(".npy: not a NumPy array (no \\x93NUMPY magic)");
  const auto major = static_cast<unsigned char>(bytes[6]);
  if (major < 1 || major > 3)
    return fail(".npy: format version " + std::to_string(major) + " is not one of 1, 2, 3");
  const std::size_t lengthBytes = major == 1 ? 2 : 4;
  if (bytes.size() < 8 + lengthBytes) return fail(".npy: the file ends inside its header");
  // The length is little-endian whatever the data's order: bytes 76 00 (hex) give 118.
  std::uint64_t headerLength = 0;
  for (std::size_t i = 0; i < lengthBytes; ++i)
    headerLength |= std::uint64_t{static_cast<unsigned char>(bytes[8 + i])} << (8 * i);
  const std::size_t start = 8 + lengthBytes;
  // Compared with what remains after the length field; the check above ensures that this
  // subtraction cannot wrap.
  if (headerLength > bytes.size() - start)
    return fail(".npy: a header of " + std::to_string(headerLength) + " bytes in a file of " +
                std::to_string(bytes.size()));
  const std::string_view dict = bytes.substr(start, static_cast<std::size_t>(headerLength));
  std::string_view descr, order, shape;
  if (!dictValue(dict, "descr", descr) || !dictValue(dict, "fortran_order", order) ||
      !dictValue(dict, "shape", shape))
    return fail(".npy: the header lacks descr, fortran_order or shape");
  // Stays 0 for a dtype that is not handled. The value keeps its quotes, so the byte order mark is
  // at index 1, not 0.
  std::size_t item = 0;
  bool bigEndian = false;
  if (descr == "'<f8'" || descr == "'>f8'") item = 8;
  if (descr == "'<f4'" || descr == "'>f4'") item = 4;
  if (item == 0)
    return fail(".npy: dtype " + std::string(descr) + " is not float64 or float32 ('<f8', '<f4')");
  bigEndian = descr[1] == '>';
  if (order != "False" && order != "True")
    return fail(".npy: fortran_order " + std::string(order) + " is not True or False");
  const bool fortran = order == "True";
  std::uint64_t rows = 0;
  if (!parseShape(shape, rows))
    return fail(".npy: shape " + std::string(shape) + " is not (N, 3)");
  const std::string_view data = bytes.substr(start + static_cast<std::size_t>(headerLength));
  // Checked by division, so that no product of a hostile count overflows.
  if (rows > data.size() / (3 * item) || rows * 3 * item != data.size())
    return fail(".npy: shape " + std::string(shape) + " of " + std::to_string(item * 8) +
                "-bit floats needs " +
                (rows > data.size() / (3 * item) ? "more than " + std::to_string(data.size())
                                                 : std::to_string(rows * 3 * item)) +
                " bytes of data; the file holds " + std::to_string(data.size()));
  // The size check bounds the rows by the bytes in hand, so the cast loses nothing and the array
  // takes at most twice the data's size (for float32).
  const auto n = static_cast<std::size_t>(rows);
  xyz.resize(3 * n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t c = 0; c < 3; ++c) {
      // Fortran order stores all x, then all y, then all z. With n = 4, y of row 2 is item 1 * 4 +
      // 2 = 6; in C order it is 3 * 2 + 1 = 7.
      const std::size_t from = fortran ? c * n + i : 3 * i + c;
      const char* at = data.data() + from * item;
      xyz[3 * i + c] = item == 8 ? loadValue<double>(at, bigEndian)
                                 : static_cast<double>(loadValue<float>(at, bigEndian));
    }
  return checkFinite(xyz, ".npy: row");
}

// --- text ---

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; }

// The numbers of one line into `values`; false when a field is not a number.
bool parseLine(std::string_view line, std::vector<double>& values) {
  values.clear();
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && isSeparator(line[at])) ++at;
    // Separators at the end of a line add no field. A run of them counts as one, so "1, 2" holds
    // two numbers.
    if (at == line.size()) break;
    std::size_t end = at;
    while (end < line.size() && !isSeparator(line[end])) ++end;
    const char* first = line.data() + at;
    // std::from_chars takes a minus sign but not a plus.
    if (*first == '+') ++first;
    double value = 0;
    const auto [stop, error] = std::from_chars(first, line.data() + end, value);
    // An out-of-range literal ("1e999") is read as the infinity it means, refused below.
    if (error == std::errc::result_out_of_range) {
      value = *first == '-' ? -std::numeric_limits<double>::infinity()
                            : std::numeric_limits<double>::infinity();
    } else if (error != std::errc() || stop != line.data() + end) {
      // The number must fill its field, so "1.5abc" is refused. "nan" and "inf" do parse, and are
      // left for the caller's finite check.
      return false;
    }
    values.push_back(value);
    at = end;
  }
  return true;
}

MStatus parseText(std::string_view bytes, std::vector<double>& xyz) {
  std::vector<double> values;
  // Zero columns means that no row of numbers has been accepted yet.
  std::size_t columns = 0, line = 0, at = 0;
  bool sawData = false;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    // A last line without a newline runs to the end of the bytes; the position then passes the end
    // and the loop stops.
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view text = bytes.substr(at, end - at);
    at = end + 1;
    ++line;
    const std::size_t firstChar = text.find_first_not_of(" \t\r,");
    // Skipped lines have already been counted, so the line numbers in messages match the file's.
    if (firstChar == std::string_view::npos || text[firstChar] == '#') continue;
    if (!parseLine(text, values)) {
      // The first line may name the columns ("x,y,z").
      if (!sawData && line == 1) continue;
      xyz.clear();
      return fail("text: line " + std::to_string(line) + " holds something that is not a number");
    }
    if (columns == 0) {
      if (values.size() < 3) {
        xyz.clear();
        return fail("text: line " + std::to_string(line) + " has " +
                    std::to_string(values.size()) + " numbers; a point needs 3");
      }
      // The first row of numbers sets the width for the rest. Wider rows are allowed, such as x y
      // z nx ny nz, but a change of width part way is an error.
      columns = values.size();
    } else if (values.size() != columns) {
      xyz.clear();
      return fail("text: line " + std::to_string(line) + " has " + std::to_string(values.size()) +
                  " numbers where the lines before it have " + std::to_string(columns));
    }
    if (!(std::isfinite(values[0]) && std::isfinite(values[1]) && std::isfinite(values[2]))) {
      xyz.clear();
      return fail("text: line " + std::to_string(line) + " has a non-finite coordinate");
    }
    sawData = true;
    // Columns past the third are dropped, and were not checked for finiteness.
    xyz.insert(xyz.end(), values.begin(), values.begin() + 3);
  }
  // Text with no rows of numbers is a success with no points.
  return MStatus::kSuccess;
}

// The whole of standard input, or of the regular file at `path` (opened without blocking, so
// that a FIFO put in its place is refused rather than waited on).
MStatus readBytes(const std::string& path, std::string& bytes) {
  const bool standardInput = path == "-";
  const int fd = standardInput ? STDIN_FILENO
                               : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(std::strerror(errno));
  // Each exit after the open goes through here: it closes the descriptor unless it is standard
  // input, and empties the bytes on failure. The message is built from errno before close can
  // change it.
  const auto done = [&](MStatus status) {
    if (!standardInput) ::close(fd);
    if (!status) bytes.clear();
    return status;
  };
  struct stat info {};
  if (::fstat(fd, &info) != 0) return done(fail(std::strerror(errno)));
  // A directory can be opened for reading, so it has to be refused here, with the system's own
  // message.
  if (!standardInput && S_ISDIR(info.st_mode)) return done(fail(std::strerror(EISDIR)));
  if (!standardInput && !S_ISREG(info.st_mode)) return done(fail("not a regular file"));
  // A regular file's size is only a first guess, as the file may change while it is read; a pipe
  // starts from nothing.
  bytes.assign(S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 0, '\0');
  std::size_t got = 0;
  for (;;) {
    // Keeps room for at least one byte, since a read of length 0 returns 0 and would pass for the
    // end. A file of exactly the guessed size grows the buffer once more, and the next read finds
    // the end.
    if (got == bytes.size()) bytes.resize(std::max<std::size_t>(2 * got, 65536));
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done(fail(std::strerror(errno)));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return done(MStatus::kSuccess);
}

}  // namespace

// A known extension decides without a look at the content, so a mislabelled file fails in its
// parser. Standard input and other extensions go by content: the magic of .npy, then PLY, then
// whatever resembles text.
bool pointsFormatFor(std::string_view path, std::string_view bytes, PointsFormat& format) {
  const std::string extension = lowerExtension(path);
  if (path != "-") {
    if (extension == "npy") return format = PointsFormat::kNpy, true;
    if (extension == "ply") return format = PointsFormat::kPly, true;
    if (extension == "xyz" || extension == "txt" || extension == "csv")
      return format = PointsFormat::kText, true;
  }
  if (bytes.substr(0, 6) == "\x93NUMPY") return format = PointsFormat::kNpy, true;
  if (looksLikePly(bytes)) return format = PointsFormat::kPly, true;
  // Text: what starts like a number, a sign, a comment or a header of names.
  const std::size_t first = bytes.find_first_not_of(" \t\r\n");
  // Blank standard input is text with no points; a blank file whose extension is not known is
  // refused.
  if (first == std::string_view::npos) return path == "-" ? (format = PointsFormat::kText, true) : false;
  const char c = bytes[first];
  // Text must start with a printable ASCII character and have no NUL in its first 4096 bytes,
  // which turns away most binary data.
  const bool printable = c >= 0x20 && c < 0x7f;
  if (printable && bytes.substr(0, 4096).find('\0') == std::string_view::npos)
    return format = PointsFormat::kText, true;
  return false;
}

MStatus parsePoints(std::string_view bytes, PointsFormat format, std::vector<double>& xyz) {
  xyz.clear();
  MStatus status;
  switch (format) {
    case PointsFormat::kNpy: status = parseNpy(bytes, xyz); break;
    case PointsFormat::kText: status = parseText(bytes, xyz); break;
    case PointsFormat::kPly: {
      PlyMesh ply;
      status = readPly(bytes, ply);
      if (!status) break;
      // Only the vertex positions are used, flattened in file order so that a point's index is its
      // vertex's.
      xyz.reserve(3 * ply.positions.size());
      for (const auto& p : ply.positions) xyz.insert(xyz.end(), p.begin(), p.end());
      status = checkFinite(xyz, "PLY: vertex");
      break;
    }
  }
  // parseNpy checks for finite values after filling the array, as the PLY case does, so refused
  // points are dropped here.
  if (!status) xyz.clear();
  return status;
}

MStatus readPoints(const std::string& path, std::vector<double>& xyz) {
  xyz.clear();
  const std::string name = path == "-" ? "standard input" : path;
  std::string bytes;
  if (MStatus status = readBytes(path, bytes); !status)
    return fail("cannot read the points of " + name + ": " + status.errorString().str());
  // Format detection needs the content as well as the name, so it comes after the whole read.
  PointsFormat format{};
  if (!pointsFormatFor(path, bytes, format))
    return fail("cannot read the points of " + name +
                ": not .npy, PLY or text (give a .npy, .ply, .xyz, .txt or .csv file)");
  if (MStatus status = parsePoints(bytes, format, xyz); !status)
    return fail(name + ": " + status.errorString().str() + "; no point was read");
  return MStatus::kSuccess;
}

// --- writers ---

namespace {

// Extra properties follow x, y, z in the header, and the writers must put each row's bytes in that
// same order.
std::string plyHeader(std::size_t count, const std::string& properties) {
  return "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(count) +
         "\nproperty double x\nproperty double y\nproperty double z\n" + properties +
         "end_header\n";
}

}  // namespace

MStatus writeLabels(const std::string& path, std::span<const double> xyz,
                    std::span<const std::uint8_t> labels, LabelsFormat format) {
  OutputFile file;
  if (MStatus status = file.open(path); !status) return status;
  std::string& out = file.buffer();
  if (format == LabelsFormat::kPly) {
    // Each record is 3 * 8 + 1 = 25 bytes. The coordinates are read for PLY alone, and xyz must
    // then hold three values for each label.
    out += plyHeader(labels.size(), "property uchar label\n");
    for (std::size_t i = 0; i < labels.size(); ++i) {
      for (int c = 0; c < 3; ++c) appendDoubleLE(out, xyz[3 * i + static_cast<std::size_t>(c)]);
      out += static_cast<char>(labels[i]);
      file.maybeFlush();
    }
    return file.commit();
  }
  const std::size_t shape[] = {labels.size()};
  // Both dtypes take one byte an item, so the labels are copied as they are and only the header
  // differs.
  out += npyArrayHeader(format == LabelsFormat::kNpyBool ? "|b1" : "|u1", shape);
  // Goes in pieces of 1 MiB with a chance to flush after each, rather than buffering the whole
  // array: 2500000 labels go as 1048576, 1048576 and 402848.
  for (std::size_t i = 0; i < labels.size(); i += 1 << 20) {
    const std::size_t n = std::min<std::size_t>(labels.size() - i, 1 << 20);
    out.append(reinterpret_cast<const char*>(labels.data() + i), n);
    file.maybeFlush();
  }
  return file.commit();
}

MStatus writeDistances(const std::string& path, std::span<const double> xyz,
                       std::span<const sampling::SurfacePoint> answers) {
  OutputFile file;
  if (MStatus status = file.open(path); !status) return status;
  std::string& out = file.buffer();
  // The path's extension picks the format here, with .npy for whatever is not PLY; writeLabels is
  // told its format instead.
  const bool ply = lowerExtension(path) == "ply";
  if (ply) {
    // The triangle is declared as a 4-byte integer and the other columns as doubles, matching the
    // widths written in the loop below.
    std::string properties;
    for (const char* name : kDistanceColumnNames)
      properties += std::string("property ") +
                    (std::strcmp(name, "triangle") == 0 ? "uint " : "double ") + name + "\n";
    out += plyHeader(answers.size(), properties);
  } else {
    // An .npy array has one dtype, so the triangle index becomes a double, which holds any 32-bit
    // integer exactly.
    const std::size_t shape[] = {answers.size(), kDistanceColumns};
    out += npyArrayHeader("<f8", shape);
  }
  // The order of the appends is the column order: distance, point, triangle, barycentric weights.
  // A change here needs the same change in kDistanceColumnNames, or readers will mislabel the
  // values.
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const sampling::SurfacePoint& a = answers[i];
    if (ply)
      for (int c = 0; c < 3; ++c) appendDoubleLE(out, xyz[3 * i + static_cast<std::size_t>(c)]);
    appendDoubleLE(out, a.distance);
    for (const double x : a.point) appendDoubleLE(out, x);
    if (ply)
      appendLittleEndian(out, a.triangle, 4);
    else
      appendDoubleLE(out, static_cast<double>(a.triangle));
    for (const double w : a.barycentric) appendDoubleLE(out, w);
    file.maybeFlush();
  }
  return file.commit();
}

}  // namespace meshfill::io
