/*
 * Keeps one process-wide stack of running computes behind a mutex, so threads can report and read
 * progress concurrently. Constructing a ComputeProgress pushes an entry, and setters and
 * progressSnapshot work on the innermost one. Destruction pops it and keeps it for
 * lastEndedProgress.
 */
#include <host/Progress.h>

#include <mutex>
#include <utility>
#include <vector>

namespace host {
namespace {

struct Entry {
  std::string task;
  std::chrono::steady_clock::time_point since;
  std::uint64_t done = 0, total = 0;
};

struct State {
  std::mutex mutex;
  std::vector<Entry> running;  // innermost compute last
  Entry lastEnded;
};

ProgressSnapshot snapshotOf(const Entry& entry) {
  ProgressSnapshot snapshot;
  snapshot.task = entry.task;
  snapshot.done = entry.done;
  snapshot.total = entry.total;
  snapshot.since = entry.since;
  return snapshot;
}

State& state() {
  static State s;
  return s;
}

}  // namespace

ProgressSnapshot progressSnapshot() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.running.empty() ? ProgressSnapshot{} : snapshotOf(s.running.back());
}

ProgressSnapshot lastEndedProgress() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return snapshotOf(s.lastEnded);
}

void setProgressTotal(std::uint64_t total) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.running.empty()) s.running.back().total = total;
}

// `done` is an increment, not a position: calls with 3 and then 4 leave the count at 7. With
// nothing running the call is ignored.
void advanceProgress(std::uint64_t done) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.running.empty()) s.running.back().done += done;
}

ComputeProgress::ComputeProgress(std::string task) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.running.push_back(Entry{std::move(task), std::chrono::steady_clock::now()});
}

ComputeProgress::~ComputeProgress() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Takes whatever entry is last, so these objects must end in the reverse order of their
  // construction.
  s.lastEnded = std::move(s.running.back());
  s.running.pop_back();
}

}  // namespace host
