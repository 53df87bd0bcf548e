#pragma once
// Tasks run each in a child process of the program, a few at once. The host keeps one graph
// and one loaded module per process, so meshes of one call fill side by side in processes of
// their own: each child is a fork of the program after its arguments are parsed, runs one task
// with its standard output and error going to pipes, and ends. The parent collects what each
// child wrote and hands it over whole, in the order of the tasks.

#include <cstddef>
#include <functional>
#include <span>
#include <string>

namespace meshfill {

struct ChildTask {
  // In the child: writes to std::cout and std::cerr and gives the exit status. An exception
  // of std::bad_alloc becomes a one-line message and status 1.
  std::function<int()> run;
};

struct ChildResult {
  int exitCode = 0;  // when the child exited
  int signal = 0;    // the signal that ended it, or 0
  std::string out, err;
  bool ok() const { return signal == 0 && exitCode == 0; }
};

// Runs every task, at most `jobs` at once (fewer when the limits on open files and processes
// leave room for fewer), each in a child forked from this process, and calls `done` with each
// result in task order: a task's as soon as it and every task before it have ended. A task
// whose pipes or process cannot be had while others run waits for one of them to end; with
// none running it fails alone, its result a status of 1 and a line saying why. SIGINT,
// SIGTERM, SIGHUP and SIGQUIT (unless ignored) are passed on to the running children, whose
// writers remove their temporary files; once they have ended, this process ends by the same
// signal, with no further task started or reported.
// Preconditions: jobs >= 1; this process runs a single thread (a fork copies only the calling
// thread, so a lock held by another would stay held in the child), as the program's main does
// before any work.
void runInChildren(std::span<const ChildTask> tasks, int jobs,
                   const std::function<void(std::size_t, const ChildResult&)>& done);

}  // namespace meshfill
