#pragma once
// Deleting OpenGL display lists whose owner goes away at a moment when the host's context
// may not be current (a data object freed by the graph, say). A name is deleted at once when
// the host's context is current on the calling thread; otherwise it is queued and the queue is
// flushed the next time the host makes its context current to evaluate or draw (before a
// compute, at a refresh). Names queued for a context that has since been shut down are
// dropped, never deleted in a later context.

#include <cstddef>

namespace host {

// Deletes display list `list` now or as soon as the host's context is current again. 0 and
// names of no list are ignored (as glDeleteLists ignores them).
void deleteDisplayListLater(unsigned int list);

// Names queued and not yet deleted.
std::size_t pendingDisplayListDeletes();

// Deletes the queued names when the host's context is current on the calling thread; the
// host calls it where it makes its context current. Returns how many were deleted.
std::size_t flushDisplayListDeletes();

}  // namespace host
