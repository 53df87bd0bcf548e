// The process's one interrupt request (host/Interrupt.h).

#include <host/Interrupt.h>

#include <atomic>

namespace host {
namespace {

std::atomic<bool> requested{false};
// A signal handler stores to it: the store must not take a lock.
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

void requestInterrupt() { requested.store(true, std::memory_order_relaxed); }

bool interruptRequested() { return requested.load(std::memory_order_relaxed); }

void clearInterrupt() { requested.store(false, std::memory_order_relaxed); }

MStatus interruptedStatus() { return MStatus(MStatus::kFailure, "interrupted"); }

}  // namespace host
