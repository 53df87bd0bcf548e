// Point and voxel file writers, each through a temporary file renamed into place.

#include "Writers.h"

#include <host/Check.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstring>

namespace meshfill {
namespace {

// The temporary file of the write in progress, for the signal handler: a fixed buffer, since
// the handler may touch nothing else.
char gActiveTemp[4096];
volatile std::sig_atomic_t gHasActiveTemp = 0;

extern "C" void removeTempAndReraise(int signal) {
  if (gHasActiveTemp) ::unlink(gActiveTemp);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

MStatus writeError(const std::string& path, int error) {
  return MStatus(MStatus::kFailure,
                 "cannot write '" + path + "': " + std::strerror(error) + " (nothing written)");
}

// A file written under a temporary name and renamed to its target by commit(). Destroyed
// without a successful commit, it removes the temporary file. A special file is written in
// place: it holds nothing to keep, and it must stay what it is.
class AtomicFile {
public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile() { discard(); }

  MStatus open(const std::string& target) {
    MStatus status = checkOutputPath(target);
    if (!status) return status;
    target_ = target;
    if (isSpecialFile(target)) {
      direct_ = true;
      fd_ = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
      return fd_ >= 0 ? MStatus(MStatus::kSuccess) : writeError(target_, errno);
    }
    const std::string stem = directoryOf(target) + "/." + baseNameOf(target) + ".tmp-" +
                             std::to_string(::getpid()) + "-";
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
      temp_ = stem + std::to_string(attempt);
      if (temp_.size() < sizeof gActiveTemp) {
        std::memcpy(gActiveTemp, temp_.c_str(), temp_.size() + 1);
        gHasActiveTemp = 1;
      }
      // 0666 less the umask: the permissions a plainly created file would get.
      fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) return MStatus::kSuccess;
      gHasActiveTemp = 0;
      if (errno != EEXIST) return writeError(target_, errno);
    }
    return writeError(target_, EEXIST);
  }

  // The bytes still to write; append to it, then call maybeFlush.
  std::string& buffer() { return buffer_; }
  void maybeFlush() {
    if (buffer_.size() >= kFlushSize) flush();
  }

  MStatus commit() {
    flush();
    if (!direct_ && !error_ && ::fsync(fd_) != 0) error_ = errno;
    if (::close(fd_) != 0 && !error_) error_ = errno;
    fd_ = -1;
    if (!direct_ && !error_ && ::rename(temp_.c_str(), target_.c_str()) != 0) error_ = errno;
    if (error_) {
      discard();
      return writeError(target_, error_);
    }
    gHasActiveTemp = 0;
    temp_.clear();
    return MStatus::kSuccess;
  }

private:
  static constexpr std::size_t kFlushSize = std::size_t{1} << 20;

  void flush() {
    std::size_t done = 0;
    while (!error_ && done < buffer_.size()) {
      const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (n < 0) {
        if (errno != EINTR) error_ = errno;
        continue;
      }
      done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
  }

  void discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    gHasActiveTemp = 0;
  }

  std::string target_, temp_;
  int fd_ = -1;
  int error_ = 0;
  bool direct_ = false;  // writing a special file in place; no temporary file
  std::string buffer_;
};

void appendNumber(std::string& out, double value) {
  char text[32];
  const auto result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::general, 17);
  MF_CHECK(result.ec == std::errc());
  out.append(text, result.ptr);
}

void appendDoubleLE(std::string& out, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xFFu);
  out.append(bytes, sizeof bytes);
}

std::string plyHeader(const char* format, std::size_t count, std::string_view comment) {
  std::string header = "ply\nformat ";
  header += format;
  header += " 1.0\n";
  if (!comment.empty()) {
    header += "comment ";
    header += comment;
    header += '\n';
  }
  header += "element vertex " + std::to_string(count) +
            "\nproperty double x\nproperty double y\nproperty double z\nend_header\n";
  return header;
}

}  // namespace

bool isSpecialFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

std::string lowerExtension(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = base.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  std::string extension(base.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

std::optional<PointFormat> pointFormatFromName(std::string_view name) {
  if (name == "binary") return PointFormat::BinaryPly;
  if (name == "ascii") return PointFormat::AsciiPly;
  if (name == "xyz") return PointFormat::Xyz;
  if (name == "csv") return PointFormat::Csv;
  return std::nullopt;
}

const char* pointFormatName(PointFormat format) {
  switch (format) {
    case PointFormat::BinaryPly: return "binary";
    case PointFormat::AsciiPly: return "ascii";
    case PointFormat::Xyz: return "xyz";
    case PointFormat::Csv: return "csv";
  }
  return "?";
}

PointFormat pointFormatForPath(std::string_view path) {
  const std::string extension = lowerExtension(path);
  if (extension == "xyz") return PointFormat::Xyz;
  if (extension == "csv") return PointFormat::Csv;
  return PointFormat::BinaryPly;
}

MStatus checkOutputPath(const std::string& path) {
  if (path.empty()) return MStatus(MStatus::kInvalidParameter, "the output path is empty");
  if (path.back() == '/')
    return MStatus(MStatus::kInvalidParameter, "the output path '" + path + "' is a directory");
  if (isSpecialFile(path)) {
    if (::access(path.c_str(), W_OK) == 0) return MStatus::kSuccess;
    return MStatus(MStatus::kInvalidParameter,
                   "cannot write '" + path + "': " + std::strerror(errno));
  }
  const std::string directory = directoryOf(path);
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0) {
    return MStatus(MStatus::kInvalidParameter,
                   "cannot write '" + path + "': directory '" + directory + "': " +
                       std::strerror(errno));
  }
  if (!S_ISDIR(info.st_mode)) {
    return MStatus(MStatus::kInvalidParameter,
                   "cannot write '" + path + "': '" + directory + "' is not a directory");
  }
  if (::access(directory.c_str(), W_OK) != 0) {
    return MStatus(MStatus::kInvalidParameter,
                   "cannot write '" + path + "': directory '" + directory + "': " +
                       std::strerror(errno));
  }
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return MStatus(MStatus::kInvalidParameter, "the output path '" + path + "' is a directory");
  return MStatus::kSuccess;
}

MStatus writePoints(const std::string& path, std::span<const MPoint> points, PointFormat format,
                    std::string_view comment) {
  MF_CHECK(comment.find('\n') == std::string_view::npos);
  AtomicFile file;
  MStatus status = file.open(path);
  if (!status) return status;

  std::string& out = file.buffer();
  switch (format) {
    case PointFormat::BinaryPly:
      out += plyHeader("binary_little_endian", points.size(), comment);
      for (const MPoint& p : points) {
        appendDoubleLE(out, p.x);
        appendDoubleLE(out, p.y);
        appendDoubleLE(out, p.z);
        file.maybeFlush();
      }
      break;
    case PointFormat::AsciiPly:
    case PointFormat::Xyz:
    case PointFormat::Csv: {
      const char separator = format == PointFormat::Csv ? ',' : ' ';
      if (format == PointFormat::AsciiPly) out += plyHeader("ascii", points.size(), comment);
      if (format == PointFormat::Csv) out += "x,y,z\n";
      for (const MPoint& p : points) {
        appendNumber(out, p.x);
        out += separator;
        appendNumber(out, p.y);
        out += separator;
        appendNumber(out, p.z);
        out += '\n';
        file.maybeFlush();
      }
      break;
    }
  }
  return file.commit();
}

MStatus writeVoxelCorners(const std::string& path, std::span<const MPoint> corners,
                          PointFormat format) {
  MF_CHECK_EQ(corners.size() % 2, std::size_t{0});
  return writePoints(path, corners, format,
                     "voxel list: vertex 2i is the minimum corner and vertex 2i+1 the maximum "
                     "corner of voxel i");
}

MStatus writeVoxelBoxesObj(const std::string& path, std::span<const MPoint> corners) {
  MF_CHECK_EQ(corners.size() % 2, std::size_t{0});
  AtomicFile file;
  MStatus status = file.open(path);
  if (!status) return status;

  // Corner k of a box has x from bit 0, y from bit 1 and z from bit 2 (0: min, 1: max). The
  // quads list their corners counter-clockwise seen from outside.
  static constexpr int kQuads[6][4] = {
      {0, 2, 3, 1},  // -z
      {4, 5, 7, 6},  // +z
      {0, 1, 5, 4},  // -y
      {2, 6, 7, 3},  // +y
      {0, 4, 6, 2},  // -x
      {1, 3, 7, 5},  // +x
  };
  std::string& out = file.buffer();
  const std::size_t voxels = corners.size() / 2;
  out += "# voxel boxes: " + std::to_string(voxels) + "\n";
  for (std::size_t i = 0; i < voxels; ++i) {
    const MPoint& lo = corners[2 * i];
    const MPoint& hi = corners[2 * i + 1];
    for (int k = 0; k < 8; ++k) {
      out += "v ";
      appendNumber(out, (k & 1) ? hi.x : lo.x);
      out += ' ';
      appendNumber(out, (k & 2) ? hi.y : lo.y);
      out += ' ';
      appendNumber(out, (k & 4) ? hi.z : lo.z);
      out += '\n';
    }
    const std::uint64_t first = 8 * static_cast<std::uint64_t>(i) + 1;  // OBJ counts from 1
    for (const auto& quad : kQuads) {
      out += 'f';
      for (int k : quad) {
        out += ' ';
        out += std::to_string(first + static_cast<std::uint64_t>(k));
      }
      out += '\n';
    }
    file.maybeFlush();
  }
  return file.commit();
}

MStatus writeVoxelFile(const std::string& path, std::span<const MPoint> corners) {
  if (lowerExtension(path) == "obj") return writeVoxelBoxesObj(path, corners);
  return writeVoxelCorners(path, corners, pointFormatForPath(path));
}

void installWriteSignalHandling() {
  std::signal(SIGXFSZ, SIG_IGN);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;  // keep it ignored (nohup)
    std::signal(signal, removeTempAndReraise);
  }
}

}  // namespace meshfill
