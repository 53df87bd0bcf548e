#pragma once
// The program: a command line parsed into requests (Args.h), each run (run/FillRun.h,
// commands/InfoCommand.h) and its result printed.

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <span>
#include <string_view>

namespace meshfill {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Whether the error stream is a terminal, on which a long fill shows its progress.
enum class ErrStream { kPipeOrFile, kTerminal };

// Parses and runs a command line (the arguments after the program name). Results and --stats
// go to `out`; errors and warnings, one line each, and the line of what a fill wrote, to `err`;
// on a terminal, a long fill also shows its progress there (see Progress.h). Returns the exit
// status. One mesh runs in this process; many run each in a child process that runs this
// process's program file again with the same arguments (ChildRuns.h), whose output comes
// through pipes to `out` and `err`. `childRun`: this process is such a child, and runs only
// the mesh of that index.
int runProgram(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
               ErrStream errStream = ErrStream::kPipeOrFile,
               std::optional<std::size_t> childRun = std::nullopt);

// Fits the process's thread pools to the threads it may start: under a limit of processes
// per user (ulimit -u) below what the pools would start (a thread per core for oneTBB, and as
// many for the OpenGL driver's rasterizer), a failed thread start aborts the process. Probes
// how many threads can start, and when that is fewer, caps oneTBB's pool and the rasterizer's
// threads (LP_NUM_THREADS, unless set) to share them, leaving one for the progress line.
// Returns the threads that could start, or -1 when no limit is near. Call once, at the
// start of main, while the process has one thread.
int fitThreadsToTheLimit();

}  // namespace meshfill
