// meshfill: fills the inside of a closed polygon mesh with random points. See Args.h for the
// command line.

#include "ChildRuns.h"
#include "SignalStop.h"
#include "Writers.h"
#include "cli/Program.h"

#include <unistd.h>

#include <csignal>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// Assimp 5.2's loaders leak buffers when they reject some files (its ASCII STL loader, which the
// program no longer uses, on any file cut short); in the sanitizer build that would turn the
// program's exit status 1 into LeakSanitizer's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libassimp.so\n"; }
// This toolchain's leak checker keeps its own table of each thread's dynamic TLS blocks from
// the __tls_get_addr calls it sees, and on some runs (a uniform fill on the thread pool with a
// preview, through Assimp's file system) finds a wrong range in it at exit: its tracer faults
// ("Tracer caught signal 11") and the run fails with no report. The blocks are heap blocks that
// each thread's DTV points to, so the check still reaches them without the table.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

int main(int argc, char** argv) {
  // A mesh of a many-mesh run, started by the program itself (ChildRuns.h).
  std::string refusal;
  const std::optional<std::size_t> childRun = meshfill::childRunIndex(refusal);
  if (!refusal.empty()) {
    std::cerr << "meshfill: " << refusal << std::endl;
    return meshfill::kExitUsage;
  }
  meshfill::installWriteSignalHandling();
  meshfill::fitThreadsToTheLimit();
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = meshfill::kExitFailure;
  // Computes turn a failed allocation into a failed status; one anywhere else (import, set-up,
  // writing) ends the run here, with one line rather than an abort.
  try {
    const auto errStream = ::isatty(STDERR_FILENO) == 1 ? meshfill::ErrStream::kTerminal
                                                        : meshfill::ErrStream::kPipeOrFile;
    status = meshfill::runProgram(args, std::cout, std::cerr, errStream, childRun);
  } catch (const std::bad_alloc&) {
    std::cerr << "meshfill: out of memory; nothing more was done" << std::endl;
    return meshfill::kExitFailure;
  }
  std::cout.flush();
  // A fill stopped by Ctrl-C ends the process as the signal does.
  meshfill::endIfStopped();
  // A reader of standard output that went away (`| head`) ends it as SIGPIPE ends a filter,
  // once the temporaries are gone: 141 in a shell.
  if ((status != meshfill::kExitOk || !std::cout) && meshfill::standardOutputReaderGone()) {
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
  }
  return std::cout ? status : meshfill::kExitFailure;
}
