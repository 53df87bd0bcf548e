/*
 * Writes and reads whole files, encodes bytes, and runs programs in child processes whose output
 * the tests then inspect. Both runners fork, redirect the child's streams and hand over to
 * `execProgram`; the parent waits, turns the wait status into an exit code, and reads the captured
 * files back through `readFile` before it removes them. Point files are told apart by name: the
 * text formats go straight to `parseTextPoints`, the others must carry a PLY header that picks the
 * ASCII or the binary path. A malformed point file is reported as a non-fatal test failure, so the
 * caller carries on with an empty or partial result.
 */
#include "AppTestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#if defined(__SANITIZE_ADDRESS__)
// Assimp 5.2's loaders leak buffers when they reject some files (its ASCII STL loader on any
// file cut short; the tests still read STL with it to compare). That is not ours to mend.
extern "C" const char* __lsan_default_suppressions() { return "leak:libassimp.so\n"; }
#endif

namespace apptest {

// An open that fails leaves the stream in a failed state that the write keeps, so the one check at
// the end covers both. An existing file is truncated first.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

// An empty file makes the insertion set the fail bit of `text`, but its string is still the empty
// one, so an empty file and an unreadable one look alike to callers.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

std::string base64(const std::string& bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const auto byte = [&](std::size_t k) {
      return k < bytes.size() ? static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]))
                              : 0u;
    };
    // Three bytes make 24 bits, cut into four digits of 6 bits; bytes past the end count as 0. "M"
    // alone is 0x4D0000, which gives the digits 19 and 16 and then two '=' where no input bits are
    // left: "TQ==".
    const std::uint32_t n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kDigits[n >> 18 & 63];
    out += kDigits[n >> 12 & 63];
    out += i + 1 < bytes.size() ? kDigits[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

std::string gzip(const std::string& bytes) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    ADD_FAILURE() << "deflateInit2 failed";
    return {};
  }
  // deflateBound gives room for the worst case, so one deflate call with Z_FINISH reaches the end;
  // the string is then cut to the bytes really written.
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  EXPECT_EQ(result, Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A last line without '\n' still counts and an empty text has no lines: "a\nb" gives 2, "a\n"
// gives 1, "" gives 0. Tests that count the lines on stderr rest on this.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> ProgramRun::errLines() const { return linesOf(err); }

std::ostream& operator<<(std::ostream& os, const ProgramRun& run) {
  return os << "exit " << run.exitCode << "\n--- stdout\n" << run.out << "--- stderr\n"
            << run.err;
}

namespace {

// In a forked child whose standard streams are set: moves to `workDir`, adds the environment
// and runs the program; exits 127 if any of that fails.
[[noreturn]] void execProgram(const std::string& program, const std::vector<std::string>& args,
                              const std::string& workDir,
                              const std::vector<std::string>& environment) {
  if (::chdir(workDir.c_str()) != 0) ::_exit(127);
  // putenv keeps the pointer it is given, so the strings must live until execv; they belong to the
  // caller's vector, which outlives this call.
  for (const std::string& assignment : environment)
    if (::putenv(const_cast<char*>(assignment.c_str())) != 0) ::_exit(127);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

}  // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& workDir, const std::vector<std::string>& environment,
                      std::uint64_t addressSpaceLimit) {
  const std::string outPath = workDir + "/.stdout", errPath = workDir + "/.stderr";
  const pid_t child = ::fork();
  if (child == 0) {
    // Opened before `execProgram` changes directory, so that a relative `workDir` still means the
    // one the parent reads from.
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    if (addressSpaceLimit != 0) {
      // Soft and hard limit alike; the limit survives the exec, so it binds the program itself.
      const rlimit limit{addressSpaceLimit, addressSpaceLimit};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
    }
    execProgram(program, args, workDir, environment);
  }
  ProgramRun run;
  int status = 0;
  rusage usage{};
  // A failed fork or wait leaves the exit code at -1, which no finished child can give.
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return run;
  // SIGKILL (9) gives 137, for example, as a shell reports it.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Linux counts ru_maxrss in KiB.
  run.peakResidentBytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
  run.out = readFile(outPath);
  run.err = readFile(errPath);
  // Removed so that tests comparing the directory's entries see what the program left and not the
  // captures.
  std::filesystem::remove(outPath);
  std::filesystem::remove(errPath);
  return run;
}

ProgramRun runProgramOnTerminal(const std::string& program, const std::vector<std::string>& args,
                                const std::string& workDir,
                                const std::vector<std::string>& environment) {
  ProgramRun run;
  int terminal = -1, side = -1;
  if (::openpty(&terminal, &side, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
    return run;
  }
  const std::string outPath = workDir + "/.stdout";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(terminal);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || ::dup2(out, 1) < 0 || ::dup2(side, 2) < 0) ::_exit(127);
    execProgram(program, args, workDir, environment);
  }
  ::close(side);
  // Read until the program's end closes the terminal's other side (EIO), so that it never
  // blocks on a full terminal.
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n > 0) {
      // A new terminal turns '\n' into "\r\n" on output, so the lines gathered here end in '\r'.
      run.err.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(terminal);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = readFile(outPath);
  std::filesystem::remove(outPath);
  return run;
}

bool isWroteLine(const std::string& line, const std::string& start) {
  // The whole line must match, with exactly two decimals: "in 0.12 s" passes, "in 0.1 s" does not.
  // `start` is compared literally, so its dots and brackets need no escaping.
  static const std::regex time("meshfill: wrote .* in [0-9]+\\.[0-9][0-9] s");
  return line.starts_with(start) && std::regex_match(line, time);
}

namespace {

std::vector<std::array<double, 3>> parseTextPoints(std::istream& in, char separator) {
  std::vector<std::array<double, 3>> points;
  std::string line;
  while (std::getline(in, line)) {
    std::array<double, 3> p{};
    const char* cursor = line.c_str();
    for (int k = 0; k < 3; ++k) {
      char* end = nullptr;
      // strtod skips leading blanks and leaves `end` at `cursor` when there is no number, which is
      // how an empty line or field is caught.
      p[static_cast<std::size_t>(k)] = std::strtod(cursor, &end);
      if (end == cursor) {
        ADD_FAILURE() << "not a number in line '" << line << "'";
        return points;
      }
      cursor = end;
      if (k < 2) {
        if (*cursor != separator) {
          ADD_FAILURE() << "separator missing in line '" << line << "'";
          return points;
        }
        ++cursor;
      }
    }
    // The point is kept all the same; a '\r' before the line's end counts as trailing text too.
    if (*cursor != '\0') ADD_FAILURE() << "trailing text in line '" << line << "'";
    points.push_back(p);
  }
  return points;
}

}  // namespace

std::vector<std::array<double, 3>> readPoints(const std::string& path) {
  const std::string bytes = readFile(path);
  const auto endsWith = [&](const char* ext) {
    const std::size_t n = std::strlen(ext);
    return path.size() >= n && path.compare(path.size() - n, n, ext) == 0;
  };
  if (endsWith(".xyz") || endsWith(".csv")) {
    std::istringstream in(bytes);
    if (endsWith(".csv")) {
      std::string header;
      std::getline(in, header);
      EXPECT_EQ(header, "x,y,z");
      return parseTextPoints(in, ',');
    }
    return parseTextPoints(in, ' ');
  }

  const std::size_t headerEnd = bytes.find("end_header\n");
  // rfind from position 0 can match at the very start alone, so this is a prefix test.
  if (bytes.rfind("ply\n", 0) != 0 || headerEnd == std::string::npos) {
    ADD_FAILURE() << path << " is not a PLY file";
    return {};
  }
  std::istringstream header(bytes.substr(0, headerEnd));
  std::string line, format;
  std::size_t count = 0;
  std::vector<std::string> properties;
  while (std::getline(header, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "format") words >> format;
    if (word == "element") {
      std::string name;
      words >> name >> count;
      EXPECT_EQ(name, "vertex");
    }
    if (word == "property") properties.push_back(line);
  }
  // The order matters as well as the type: the binary body is copied straight into arrays of x, y,
  // z.
  EXPECT_EQ(properties, (std::vector<std::string>{"property double x", "property double y",
                                                  "property double z"}));
  const std::string body = bytes.substr(headerEnd + std::strlen("end_header\n"));
  if (format == "ascii") {
    std::istringstream in(body);
    auto points = parseTextPoints(in, ' ');
    EXPECT_EQ(points.size(), count);
    return points;
  }
  EXPECT_EQ(format, "binary_little_endian");
  // A vertex is three doubles of 8 bytes, so 37 vertices need 888 bytes. The exact match also
  // keeps the copy below within both buffers.
  if (body.size() != 24 * count) {
    ADD_FAILURE() << "PLY body holds " << body.size() << " bytes for " << count << " vertices";
    return {};
  }
  std::vector<std::array<double, 3>> points(count);
  static_assert(std::endian::native == std::endian::little);
  // With no vertices `points.data()` may be null, which memcpy does not allow even for 0 bytes.
  if (count) std::memcpy(points.data(), body.data(), body.size());
  return points;
}

std::string objText(const testmesh::TriMesh& mesh) {
  std::string text;
  char line[128];
  for (const MPoint& v : mesh.vertices) {
    // 17 digits bring a double back exactly. A number takes at most 24 characters, so a line is at
    // most 77 and fits the buffer.
    std::snprintf(line, sizeof line, "v %.17g %.17g %.17g\n", v.x, v.y, v.z);
    text += line;
  }
  for (const auto& t : mesh.triangles) {
    std::snprintf(line, sizeof line, "f %d %d %d\n", t[0] + 1, t[1] + 1, t[2] + 1);
    text += line;
  }
  return text;
}

std::string runNumpy(const std::string& script, const std::string& path) {
  apptest::TempDir dir;
  apptest::writeFile(dir / "read.py", script);
  // The quotes keep paths with spaces whole in the shell; stderr joins the output so that a Python
  // traceback shows in the failure message.
  const std::string command = std::string("'") + MESHFILL_NUMPY_PYTHON + "' '" + dir / "read.py" +
                              "' '" + path + "' 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (!pipe) return output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  const int status = ::pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  return output;
}

}  // namespace apptest
