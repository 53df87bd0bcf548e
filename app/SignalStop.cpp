// SIGINT and SIGTERM during a fill turned into the host's interrupt request (SignalStop.h).

#include "SignalStop.h"

#include <host/Interrupt.h>

#include <csignal>

namespace meshfill {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};
struct sigaction gFound[2];
bool gInstalled[2] = {false, false};
volatile std::sig_atomic_t gStopSignal = 0;

extern "C" void askStop(int signal) {
  const int index = signal == SIGINT ? 0 : 1;
  if (gStopSignal != 0) {
    // Asked already: the second one ends the process by the handling in place before.
    ::sigaction(signal, &gFound[index], nullptr);
    std::raise(signal);
    return;
  }
  gStopSignal = signal;
  host::requestInterrupt();
}

}  // namespace

StopOnSignal::StopOnSignal() {
  host::clearInterrupt();
  for (int i = 0; i < 2; ++i) {
    ::sigaction(kSignals[i], nullptr, &gFound[i]);
    if (gFound[i].sa_handler == SIG_IGN) continue;
    struct sigaction ask {};
    ask.sa_handler = askStop;
    sigemptyset(&ask.sa_mask);
    gInstalled[i] = ::sigaction(kSignals[i], &ask, nullptr) == 0;
  }
}

StopOnSignal::~StopOnSignal() {
  for (int i = 0; i < 2; ++i) {
    if (gInstalled[i]) ::sigaction(kSignals[i], &gFound[i], nullptr);
    gInstalled[i] = false;
  }
}

int stopSignal() { return gStopSignal; }

void endIfStopped() {
  const int signal = gStopSignal;
  if (signal == 0) return;
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace meshfill
