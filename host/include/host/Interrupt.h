#pragma once
// Stopping a long evaluation from outside it, as the host application lets a user stop one.
//
// One request for the whole process: the host's program asks (from a signal handler or another
// thread), and every compute that can run long polls the request at a coarse grain (per batch
// of work, never per point) and, once it is set, ends with interruptedStatus() and its output
// left dirty, so that the next evaluation computes it again. The host itself refuses to start
// another compute while the request holds. The request stays until the program clears it, which
// it does before an evaluation it means to run.

#include <maya/MStatus.h>

namespace host {

// Asks the running evaluation to stop. Thread-safe and async-signal-safe (one lock-free atomic
// store), so a signal handler may call it.
void requestInterrupt();

// Whether a stop has been asked and not cleared since: one relaxed atomic load, cheap enough to
// poll per batch of work from any thread.
bool interruptRequested();

// Withdraws the request. Thread-safe and async-signal-safe.
void clearInterrupt();

// The status of a compute that stopped on request: failure, "interrupted".
MStatus interruptedStatus();

}  // namespace host
