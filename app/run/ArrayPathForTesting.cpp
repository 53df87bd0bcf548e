/*
 * Holds one process-wide switch in an atomic, so threads may set and read it concurrently.
 */
#include "run/ArrayPathForTesting.h"

#include <atomic>

namespace meshfill::testing {
namespace {
std::atomic<bool> gForced{false};
}  // namespace

void forceUniformArrayPath(bool force) { gForced.store(force); }
bool uniformArrayPathForced() { return gForced.load(); }

}  // namespace meshfill::testing
