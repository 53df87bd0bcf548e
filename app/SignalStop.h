#pragma once
// Ctrl-C during a fill: while a StopOnSignal lives, SIGINT and SIGTERM ask the host to stop the
// evaluation (host/Interrupt.h) instead of ending the process at once, so the fill ends within
// a poll of its sampler, nothing is written, and the program then ends as the signal would
// have ended it (endIfStopped), which is what the shell and scripts expect of a Ctrl-C. A second
// signal meanwhile gets the handling in place before (installWriteSignalHandling): the process
// ends at once. A signal that the process ignores (nohup) stays ignored.

namespace meshfill {

class StopOnSignal {
public:
  // Clears any earlier request and installs the handlers.
  StopOnSignal();
  // Puts back the handlers found.
  ~StopOnSignal();
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;
};

// The signal that asked for a stop, 0 when none did.
int stopSignal();

// When a signal asked for a stop: ends the process by that signal (its default action, raised
// again). Otherwise returns.
void endIfStopped();

}  // namespace meshfill
