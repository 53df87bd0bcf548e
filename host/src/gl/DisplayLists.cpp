// Deferred deletion of display lists: names freed while the host's context is not current
// wait, tagged with the context they belong to, until the host makes its context current.

#include <host/DisplayLists.h>
#include <host/GLContext.h>

#include "gl/GLInternal.h"

#include <GL/glew.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace host {
namespace {

struct Pending {
  unsigned int list;
  unsigned int generation;
};

std::mutex& queueMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<Pending>& queue() {
  static auto* pending = new std::vector<Pending>;  // data may be freed during exit
  return *pending;
}

// Drops names of contexts that no longer exist. Called with the queue locked.
void dropStale(unsigned int generation) {
  auto& q = queue();
  q.erase(std::remove_if(q.begin(), q.end(),
                         [&](const Pending& p) { return p.generation != generation; }),
          q.end());
}

}  // namespace

void deleteDisplayListLater(unsigned int list) {
  if (list == 0) return;
  const unsigned int generation = glContextGeneration();
  if (generation == 0) return;  // no context: no list of the host's can exist
  if (glCurrent()) {
    glDeleteLists(list, 1);
    return;
  }
  std::lock_guard<std::mutex> lock(queueMutex());
  queue().push_back({list, generation});
}

std::size_t pendingDisplayListDeletes() {
  std::lock_guard<std::mutex> lock(queueMutex());
  dropStale(glContextGeneration());
  return queue().size();
}

std::size_t flushDisplayListDeletes() {
  std::lock_guard<std::mutex> lock(queueMutex());
  auto& q = queue();
  if (q.empty() || !glCurrent()) return 0;
  dropStale(glContextGeneration());
  for (const Pending& p : q) glDeleteLists(p.list, 1);
  const std::size_t deleted = q.size();
  q.clear();
  return deleted;
}

}  // namespace host
