#pragma once
// Files for the program's tests: a temporary directory, whole-file reads and writes, the point
// files the program writes read back, and meshes written as OBJ.

#include "TempDir.h"
#include "TestMeshes.h"

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace apptest {

using testfiles::TempDir;

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);  // empty when it cannot be read
bool fileExists(const std::string& path);
// The text's lines, without their '\n'.
std::vector<std::string> linesOf(const std::string& text);
// The bytes as base64 text, padded (for data: URIs).
std::string base64(const std::string& bytes);
// The bytes as one gzip member (zlib's deflate, default level), as gzip(1) writes them.
std::string gzip(const std::string& bytes);

// A point file as the writers write it: PLY (binary little-endian or ASCII, vertex x, y, z as
// doubles), .xyz or .csv. Fails the calling test (and returns what it has) on anything else.
std::vector<std::array<double, 3>> readPoints(const std::string& path);
// Runs NumPy's interpreter (the one the build found) on `script` with `path` as its argument;
// gives its output. Fails the calling test when it does not exit with 0.
std::string runNumpy(const std::string& script, const std::string& path);


// A finished run of a program: its exit status (128 + the signal when a signal ended it) and
// what it wrote to standard output and error.
struct ProgramRun {
  int exitCode = -1;
  std::string out, err;
  std::uint64_t peakResidentBytes = 0;  // its peak resident set (ru_maxrss); runProgram only
  std::vector<std::string> errLines() const;
};
std::ostream& operator<<(std::ostream& os, const ProgramRun& run);

// Runs `program` with `args` in `workDir`, with `environment` ("NAME=value") added to this
// process's and, when `addressSpaceLimit` is not 0, its address space limited to that many
// bytes (RLIMIT_AS), as a memory-starved machine would.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& workDir, const std::vector<std::string>& environment = {},
                      std::uint64_t addressSpaceLimit = 0);

// The same with standard error on a terminal (a new pseudo-terminal, as an interactive shell
// gives it): `err` is all the terminal received, control characters included.
ProgramRun runProgramOnTerminal(const std::string& program, const std::vector<std::string>& args,
                                const std::string& workDir,
                                const std::vector<std::string>& environment = {});

// Whether `line` is the line a finished fill ends with on the error stream, beginning with
// `start` ("meshfill: wrote 10 points to 'p.ply' (binary PLY, ") and ending with the run's time.
bool isWroteLine(const std::string& line, const std::string& start);

// The mesh as OBJ text (1-based indices, %.17g coordinates).
std::string objText(const testmesh::TriMesh& mesh);

}  // namespace apptest
