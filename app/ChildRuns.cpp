/*
 * Forks one child per task and gathers their output in the parent through a single poll loop. Each
 * pass starts children while slots are free, waits for pipe activity, drains what is ready, reaps
 * children whose two pipes have both ended, and reports finished results in task order. The signal
 * handler and the loop share two globals, so two calls must not overlap in one process.
 */
#include "ChildRuns.h"

#include <host/Check.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <new>
#include <optional>
#include <vector>

namespace meshfill {
namespace {

constexpr std::array<int, 4> kStopSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The handler's only state: the signal to pass on, and a pipe that wakes the parent's poll.
volatile std::sig_atomic_t gStopSignal = 0;
int gWakeWrite = -1;

// Limited to what is allowed in a signal handler: it sets a flag and calls write. The pipe is
// non-blocking, so a full one drops the byte, which is harmless because the bytes already there
// wake the poll. errno is restored for the code that was interrupted.
extern "C" void noteStopSignal(int signal) {
  gStopSignal = signal;
  const int saved = errno;
  const char byte = 0;
  [[maybe_unused]] const ssize_t n = ::write(gWakeWrite, &byte, 1);
  errno = saved;
}

// A descriptor becomes -1 once its pipe has ended; when both are -1 the child is ready to be
// reaped.
struct Running {
  std::size_t task = 0;
  pid_t pid = -1;
  int out = -1, err = -1;
  ChildResult result;
};

// Appends what the pipe holds; closes it at its end.
void drain(int& fd, std::string& text) {
  char buffer[65536];
  // One read per call, made after poll reported the descriptor, so it does not stall the other
  // children; the next pass takes what remains.
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    ::close(fd);
    fd = -1;
  }
}

[[noreturn]] void runChild(const ChildTask& task, int out, int err) {
  std::fflush(nullptr);
  if (::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(1);
  ::close(out);
  ::close(err);
  int status = 1;
  try {
    status = task.run();
  } catch (const std::bad_alloc&) {
    std::cerr << "meshfill: out of memory; nothing more was done\n";
  }
  // _exit skips the usual flushing at exit, so buffered output would be lost without these calls.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace

void runInChildren(std::span<const ChildTask> tasks, int jobs,
                   const std::function<void(std::size_t, const ChildResult&)>& done) {
  MF_CHECK_GE(jobs, 1);
  int wake[2];
  MF_CHECK_EQ(::pipe2(wake, O_CLOEXEC | O_NONBLOCK), 0);
  gWakeWrite = wake[1];
  gStopSignal = 0;

  // The dispositions before ours, for the children and for the end.
  std::array<struct sigaction, kStopSignals.size()> previous{};
  sigset_t stopSet;
  sigemptyset(&stopSet);
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    ::sigaction(kStopSignals[i], nullptr, &previous[i]);
    sigaddset(&stopSet, kStopSignals[i]);
    if (previous[i].sa_handler == SIG_IGN) continue;  // ignored (nohup): stays ignored
    struct sigaction ours {};
    ours.sa_handler = noteStopSignal;
    sigemptyset(&ours.sa_mask);
    ::sigaction(kStopSignals[i], &ours, nullptr);
  }
  const auto restore = [&] {
    for (std::size_t i = 0; i < kStopSignals.size(); ++i)
      ::sigaction(kStopSignals[i], &previous[i], nullptr);
  };

  std::vector<std::optional<ChildResult>> results(tasks.size());
  std::vector<Running> running;
  std::size_t started = 0, reported = 0;
  const pid_t parent = ::getpid();

  const auto start = [&](std::size_t index) {
    int out[2], err[2];
    MF_CHECK_EQ(::pipe2(out, O_CLOEXEC), 0);
    MF_CHECK_EQ(::pipe2(err, O_CLOEXEC), 0);
    // Text still buffered at the fork would be copied into the child and written twice.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // A stop signal waits until the child has the program's own dispositions back.
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &stopSet, &before);
    const pid_t pid = ::fork();
    if (pid == 0) {
      restore();
      ::sigprocmask(SIG_SETMASK, &before, nullptr);
      // Ends with the parent, should the parent be killed without a word.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // If the parent died before prctl took effect, no death signal would come; the changed
      // parent id reveals it.
      if (::getppid() != parent) ::_exit(1);
      ::close(wake[0]);
      ::close(wake[1]);
      for (const Running& other : running) {
        if (other.out >= 0) ::close(other.out);
        if (other.err >= 0) ::close(other.err);
      }
      ::close(out[0]);
      ::close(err[0]);
      runChild(tasks[index], out[1], err[1]);
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    MF_CHECK_GE(pid, 0);
    ::close(out[1]);
    ::close(err[1]);
    // Only the read ends stay open here: a write end kept by the parent would hold back
    // end-of-file, and the child would never be reaped.
    running.push_back({index, pid, out[0], err[0], {}});
  };

  while (started < tasks.size() || !running.empty()) {
    while (!gStopSignal && started < tasks.size() &&
           running.size() < static_cast<std::size_t>(jobs))
      start(started++);
    if (running.empty()) break;  // stopped before the rest started

    std::vector<pollfd> fds{{wake[0], POLLIN, 0}};
    for (const Running& child : running) {
      if (child.out >= 0) fds.push_back({child.out, POLLIN, 0});
      if (child.err >= 0) fds.push_back({child.err, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      MF_CHECK_EQ(errno, EINTR);
      // The handler's byte is still in the wake pipe, so the next poll returns at once.
      continue;
    }
    if (fds[0].revents) {
      char bytes[64];
      while (::read(wake[0], bytes, sizeof bytes) > 0) {
      }
    }
    if (gStopSignal) {
      // These children are not yet waited for, so their pids cannot have been reused.
      for (const Running& child : running) ::kill(child.pid, gStopSignal);
    }
    // Walks fds in the order it was built, skipping closed pipes the same way. If the first of two
    // children has closed only its out, entries 1, 2 and 3 are its err, then the second's out and
    // err.
    std::size_t at = 1;
    for (Running& child : running) {
      for (int* fd : {&child.out, &child.err}) {
        if (*fd < 0) continue;
        if (fds[at++].revents) drain(*fd, fd == &child.out ? child.result.out : child.result.err);
      }
    }
    for (auto it = running.begin(); it != running.end();) {
      if (it->out >= 0 || it->err >= 0) {
        ++it;
        continue;
      }
      int status = 0;
      while (::waitpid(it->pid, &status, 0) < 0) MF_CHECK_EQ(errno, EINTR);
      if (WIFSIGNALED(status)) it->result.signal = WTERMSIG(status);
      else it->result.exitCode = WEXITSTATUS(status);
      results[it->task] = std::move(it->result);
      it = running.erase(it);
    }
    // With jobs 2, if task 1 ends before task 0, its result waits in its slot; when task 0 ends,
    // one pass reports both.
    while (!gStopSignal && reported < tasks.size() && results[reported]) {
      done(reported, *results[reported]);
      ++reported;
    }
  }

  ::close(wake[0]);
  ::close(wake[1]);
  gWakeWrite = -1;
  restore();
  // Tested after the handlers are removed, so a signal noted even after the last report still ends
  // the process.
  if (gStopSignal) {
    std::cout.flush();
    std::cerr.flush();
    // As the signal would have ended the program had it come before any child ran.
    ::signal(gStopSignal, SIG_DFL);
    ::raise(gStopSignal);
  }
}

}  // namespace meshfill
