#pragma once
// The progress line a long run shows on standard error when that is a terminal: one line,
// redrawn in place (carriage return, erase to its end) at most four times a second, from the
// run's first second on (ProgressTiming), and erased when the run ends. It shows the host's progress
// (host/Progress.h): the compute that runs, with points made of asked, rate and time left when
// the compute counts them, or else its name, a spinner and the time it has taken; between
// computes, the program's own step ("reading knot.obj").
//
// Lines the run prints meanwhile go through stream(), which erases the progress line before
// them, so a warning never lands on its tail; the line comes back below on the next redraw.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>

namespace meshfill {

// The line's text. With a total: "meshfill: 1200000 of 5000000 points (24%), 3.1M/s, 2 s
// left"; without (total 0): "meshfill: <what> | 3.2 s", the spinner's mark chosen by `tick`.
// `seconds` is the time the compute (or step) has run.
std::string progressText(std::string_view what, std::uint64_t done, std::uint64_t total,
                         double seconds, unsigned int tick);

// Whether a progress line is drawn at all.
enum class ProgressShown { kNever, kAfterDelay };

// When the line first shows, from the run's start, and how often it is redrawn.
struct ProgressTiming {
  std::chrono::milliseconds after{1000};
  std::chrono::milliseconds redraw{250};
};

// The program's timing: ProgressTiming's defaults, or the two numbers of milliseconds that
// MESHFILL_PROGRESS_TIMING gives as "AFTER,REDRAW" (say "0,10": the tests set it, so that a
// fill of any length shows its count part way, on a fast machine as on a slow one). A value
// that is not two whole numbers, REDRAW at least 1, leaves the defaults and a line for
// `warning`.
ProgressTiming progressTimingFromEnvironment(std::string& warning);

class ProgressLine {
public:
  // Drawn with kAfterDelay, as `timing` says; with kNever, stream() is `err` and nothing else
  // is written.
  ProgressLine(ProgressShown shown, std::ostream& err, ProgressTiming timing);
  // The same with progressTimingFromEnvironment(), whose warning, if any, goes to `err` when
  // the line is enabled.
  ProgressLine(ProgressShown shown, std::ostream& err);
  ~ProgressLine();  // stop()
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // The program's step, shown while no compute runs.
  void step(std::string text);
  // Where the run's messages go while the line may be shown.
  std::ostream& stream() { return enabled_ ? clearing_ : err_; }
  // Ends the line for good and erases it. Idempotent.
  void stop();

private:
  class ClearingBuffer : public std::streambuf {
  public:
    explicit ClearingBuffer(ProgressLine& owner) : owner_(owner) {}

  protected:
    int overflow(int c) override;
    std::streamsize xsputn(const char* text, std::streamsize n) override;
    int sync() override;

  private:
    ProgressLine& owner_;
  };

  struct Configured {
    ProgressTiming timing;
    std::string warning;
  };
  ProgressLine(const Configured& configured, ProgressShown shown, std::ostream& err);

  using Clock = std::chrono::steady_clock;
  void run();
  void eraseLocked();
  void writeLocked(std::string_view text);

  bool enabled_;
  ProgressTiming timing_;
  std::ostream& err_;
  std::streambuf* target_;
  ClearingBuffer buffer_;
  std::ostream clearing_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool drawn_ = false;     // the line is on the terminal
  bool midLine_ = false;   // a message has begun a line and not ended it
  std::string step_;
  Clock::time_point start_ = Clock::now(), stepStart_ = start_;
  std::thread thread_;
};

}  // namespace meshfill
