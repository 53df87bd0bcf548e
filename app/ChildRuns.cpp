#include "ChildRuns.h"

#include <common/Check.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>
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

// The environment of a child: this process's, with each of `added` in place of a variable of
// its name.
std::vector<std::string> childEnvironment(const std::vector<std::string>& added) {
  const auto name = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    if (std::none_of(added.begin(), added.end(),
                     [&](const std::string& a) { return name(a) == name(text); }))
      environment.emplace_back(text);
  }
  environment.insert(environment.end(), added.begin(), added.end());
  return environment;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

struct ChildPipes {
  int out, err;  // the write ends: the child's standard output and error
};

// Starts `task` with its standard output and error on `pipes` and the signal mask `mask` (the
// exec puts a handled signal back to its default and leaves an ignored one ignored); 0 and
// `pid`, or the error number.
int spawnChild(const ChildTask& task, ChildPipes pipes, const sigset_t& mask, pid_t& pid) {
  std::vector<std::string> args = task.args;
  std::vector<std::string> environment = childEnvironment(task.environment);
  std::vector<char*> argv = pointers(args), envp = pointers(environment);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (const int error = ::posix_spawn_file_actions_init(&actions)) return error;
  if (const int error = ::posix_spawnattr_init(&attributes)) {
    ::posix_spawn_file_actions_destroy(&actions);
    return error;
  }
  // dup2 leaves the copies open across exec; every other descriptor of ours is close-on-exec.
  int error = ::posix_spawn_file_actions_adddup2(&actions, pipes.out, STDOUT_FILENO);
  if (!error) error = ::posix_spawn_file_actions_adddup2(&actions, pipes.err, STDERR_FILENO);
  if (!error) error = ::posix_spawnattr_setsigmask(&attributes, &mask);
  if (!error) error = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  if (!error) error = ::posix_spawn(&pid, task.program.c_str(), &actions, &attributes,
                                    argv.data(), envp.data());
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  return error;
}

// The descriptors this process has open now.
std::size_t openDescriptors() {
  std::error_code error;
  std::size_t count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++count;
  return error ? 3 : count;  // (the directory's own descriptor is counted once too)
}

// The most children the process's limits leave room for, at least 1: each running child
// holds two pipe ends here (four while it starts), and is a process of the user's.
std::size_t jobsTheLimitsAllow(std::size_t jobs) {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    const std::size_t open = openDescriptors() + 2;  // and the wake pipe
    const auto limit = static_cast<std::size_t>(files.rlim_cur);
    jobs = std::min(jobs, limit > open + 2 ? (limit - open - 2) / 2 : std::size_t{1});
  }
  rlimit processes{};
  if (::getrlimit(RLIMIT_NPROC, &processes) == 0 && processes.rlim_cur != RLIM_INFINITY)
    jobs = std::min(jobs, static_cast<std::size_t>(processes.rlim_cur));
  return std::max<std::size_t>(jobs, 1);
}

// A task that could not start: its result says why, as the child's own message would.
ChildResult notStarted(int error) {
  ChildResult result;
  result.exitCode = 1;
  result.err = std::string("meshfill: no process could be started for it: ") +
               std::strerror(error) + "\n";
  return result;
}

}  // namespace

void runInChildren(std::span<const ChildTask> tasks, int jobs,
                   const std::function<void(std::size_t, const ChildResult&)>& done) {
  MF_CHECK_GE(jobs, 1);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int error = errno;  // no descriptors left even for this: no task can start
    for (std::size_t i = 0; i < tasks.size(); ++i) done(i, notStarted(error));
    return;
  }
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

  // Starts the task; false, with errno, when its pipes or its process cannot be had.
  const auto start = [&](std::size_t index) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    if (::pipe2(err, O_CLOEXEC) != 0) {
      const int saved = errno;
      ::close(out[0]);
      ::close(out[1]);
      errno = saved;
      return false;
    }
    // A stop signal waits until the child is started, so that it reaches it or none.
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &stopSet, &before);
    pid_t pid = -1;
    const int spawnError = spawnChild(tasks[index], {out[1], err[1]}, before, pid);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::close(out[1]);
    ::close(err[1]);
    if (spawnError != 0) {
      ::close(out[0]);
      ::close(err[0]);
      errno = spawnError;
      return false;
    }
    running.push_back({index, pid, out[0], err[0], {}});
    return true;
  };

  // -j as the limits on open files and processes allow; a start that fails even so waits for
  // a running child to end and is tried again, and with none running fails its task alone.
  std::size_t room = jobsTheLimitsAllow(static_cast<std::size_t>(jobs));
  while (started < tasks.size() || !running.empty()) {
    while (!gStopSignal && started < tasks.size() && running.size() < room) {
      if (start(started)) {
        ++started;
      } else if (running.empty()) {
        results[started++] = notStarted(errno);
      } else {
        room = running.size();
        break;
      }
    }
    while (!gStopSignal && reported < tasks.size() && results[reported]) {
      done(reported, *results[reported]);
      ++reported;
    }
    if (running.empty()) {
      if (gStopSignal || started == tasks.size()) break;  // stopped, or every task reported
      continue;
    }

    std::vector<pollfd> fds{{wake[0], POLLIN, 0}};
    for (const Running& child : running) {
      if (child.out >= 0) fds.push_back({child.out, POLLIN, 0});
      if (child.err >= 0) fds.push_back({child.err, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      MF_CHECK_EQ(errno, EINTR);
      continue;
    }
    if (fds[0].revents) {
      char bytes[64];
      while (::read(wake[0], bytes, sizeof bytes) > 0) {
      }
    }
    if (gStopSignal) {
      for (const Running& child : running) ::kill(child.pid, gStopSignal);
    }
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
    while (!gStopSignal && reported < tasks.size() && results[reported]) {
      done(reported, *results[reported]);
      ++reported;
    }
  }

  ::close(wake[0]);
  ::close(wake[1]);
  gWakeWrite = -1;
  restore();
  if (gStopSignal) {
    std::cout.flush();
    std::cerr.flush();
    // As the signal would have ended the program had it come before any child ran.
    ::signal(gStopSignal, SIG_DFL);
    ::raise(gStopSignal);
  }
}

ChildTask childRunTask(std::span<const std::string_view> args, std::size_t index) {
  ChildTask task{"/proc/self/exe", {"meshfill"}, {}};
  task.args.insert(task.args.end(), args.begin(), args.end());
  task.environment.push_back(std::string(kChildRunVariable) + "=" +
                             std::to_string(::getpid()) + ":" + std::to_string(index));
  return task;
}

std::optional<std::size_t> childRunIndex(std::string& refusal) {
  const std::string name(kChildRunVariable);
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  const std::string text = value;
  // Ends with the parent, should the parent be killed without a word; a parent that ended
  // before this line is seen by getppid below.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  unsigned long long parent = 0, index = 0;
  const char* at = text.c_str();
  const char* end = at + text.size();
  const auto [afterPid, pidError] = std::from_chars(at, end, parent);
  if (pidError == std::errc() && afterPid != end && *afterPid == ':') {
    const auto [afterIndex, indexError] = std::from_chars(afterPid + 1, end, index);
    if (indexError == std::errc() && afterIndex == end && afterIndex != afterPid + 1 &&
        parent == static_cast<unsigned long long>(::getppid()))
      return static_cast<std::size_t>(index);
  }
  refusal = name + " is set ('" + text +
            "'), but this is no child run of the program's; unset it and run again";
  return std::nullopt;
}

}  // namespace meshfill
