#pragma once
// Tasks run each in a child process, a few at once. The host keeps one graph and one loaded
// module per process, so meshes of one call fill side by side in processes of their own: each
// child is a new program image started with posix_spawn (never a fork of this process, which
// has other threads by now: the logging library's, the thread pool's, the GL driver's, whose
// locks a forked copy could find held for ever), runs one task with its standard output and
// error going to pipes, and ends. The parent collects what each child wrote and hands it over
// whole, in the order of the tasks.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace meshfill {

struct ChildTask {
  std::string program;               // an absolute path, run as it is (no search of PATH)
  std::vector<std::string> args;     // the child's argv, args[0] its name
  std::vector<std::string> environment;  // "NAME=value": added to this process's, or replacing
};

struct ChildResult {
  int exitCode = 0;  // when the child exited
  int signal = 0;    // the signal that ended it, or 0
  std::string out, err;
  bool ok() const { return signal == 0 && exitCode == 0; }
};

// Runs every task, at most `jobs` at once (fewer when the limits on open files and processes
// leave room for fewer), each in a child process of its own, and calls `done` with each
// result in task order: a task's as soon as it and every task before it have ended. A task
// whose pipes or process cannot be had while others run waits for one of them to end; with
// none running it fails alone, its result a status of 1 and a line saying why. SIGINT,
// SIGTERM, SIGHUP and SIGQUIT (unless ignored) are passed on to the running children, whose
// writers remove their temporary files; once they have ended, this process ends by the same
// signal, with no further task started or reported. A child starts with the signal mask and
// the dispositions this process had before the call (a handler becomes the default).
// Preconditions: jobs >= 1.
void runInChildren(std::span<const ChildTask> tasks, int jobs,
                   const std::function<void(std::size_t, const ChildResult&)>& done);

// The program's own child runs: a run of many meshes starts this program again for each mesh,
// with the same arguments and, in kChildRunVariable, "PID:INDEX": the parent's process id and
// the index of the mesh the child runs.
inline constexpr std::string_view kChildRunVariable = "MESHFILL_CHILD_RUN";

// The task that runs this program's image (/proc/self/exe: the file this process was started
// from, whatever its name or the PATH say now) with `args` (after the program's name) as the
// child run of the mesh at `index`.
ChildTask childRunTask(std::span<const std::string_view> args, std::size_t index);

// In a child run: the index of its mesh, the child set to end with its parent. (The variable
// stays in the environment: a child runs one mesh and starts no children of its own.) Outside one (the variable unset): none. A value
// that is not "PID:INDEX" with PID the parent of this process (the variable set by hand, or a
// parent that has ended) is refused: `refusal` gets a one-line message.
std::optional<std::size_t> childRunIndex(std::string& refusal);

}  // namespace meshfill
