/*
 * Keeps one status line current from a background thread while other output shares the same stream
 * buffer. The thread wakes at each redraw interval, takes the host's snapshot or the current step,
 * has it formatted and writes it. Messages written through the clearing stream reach the same
 * target by way of ClearingBuffer, which erases the status line first. One mutex guards the
 * target, the step and the flags for what is on screen, so a redraw and a message cannot
 * interleave. The target buffer must outlive the object, since stopping still erases through it.
 */
#include "Progress.h"

#include <host/Progress.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace meshfill {
namespace {

// Narrower than any terminal: a wrapped line would not come back under a carriage return.
constexpr std::size_t kMaxWidth = 78;

// `value` with `digits` digits after the point.
std::string fixed(double value, int digits) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

// "950", "12.3k", "3.1M", "2.1G".
std::string shortCount(double value) {
  if (value < 1e3) return fixed(value, 0);
  if (value < 1e6) return fixed(value / 1e3, 1) + "k";
  if (value < 1e9) return fixed(value / 1e6, 1) + "M";
  return fixed(value / 1e9, 1) + "G";
}

std::string duration(double seconds) {
  if (seconds < 60.0) return fixed(seconds, 0) + " s";
  // Rounds to whole seconds before splitting, so the seconds part never reads 60: 119.7 becomes
  // 120 and prints "2 min 00 s".
  const auto whole = static_cast<long long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%lld min %02lld s", whole / 60, whole % 60);
  return text;
}

}  // namespace

std::string progressText(std::string_view what, std::uint64_t done, std::uint64_t total,
                         double seconds, unsigned int tick) {
  std::string text = "meshfill: ";
  if (total > 0) {
    const double share = 100.0 * static_cast<double>(done) / static_cast<double>(total);
    text += std::to_string(done) + " of " + std::to_string(total) + " points (" +
            fixed(share, 0) + "%)";
    // Both guards keep the divisions defined. With 300 of 1200 points after 2 s, the rate is 150/s
    // and the remaining 900 take 6 s.
    if (seconds > 0.0 && done > 0) {
      const double rate = static_cast<double>(done) / seconds;
      text += ", " + shortCount(rate) + "/s";
      // The subtraction is unsigned and would wrap to a huge count if done exceeded total.
      if (done < total)
        text += ", " + duration(static_cast<double>(total - done) / rate) + " left";
    }
  } else {
    static constexpr char kSpinner[] = {'|', '/', '-', '\\'};
    text += std::string(what) + ' ' + kSpinner[tick % 4] + ' ' + fixed(seconds, 1) + " s";
  }
  if (text.size() > kMaxWidth) text.resize(kMaxWidth);
  return text;
}

ProgressTiming progressTimingFromEnvironment(std::string& warning) {
  warning.clear();
  const char* value = std::getenv("MESHFILL_PROGRESS_TIMING");
  if (value == nullptr) return {};
  const std::string_view text(value);
  const std::size_t comma = text.find(',');
  // Accepts the text only if the number uses all of it: "10,20" stops at its comma and is refused,
  // as are an empty text and a negative number.
  const auto whole = [](std::string_view digits, long& number) {
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return error == std::errc() && end == digits.data() + digits.size() && number >= 0;
  };
  long after = 0, redraw = 0;
  if (comma == std::string_view::npos || !whole(text.substr(0, comma), after) ||
      !whole(text.substr(comma + 1), redraw) || redraw < 1) {
    const ProgressTiming defaults;
    warning = "meshfill: warning: MESHFILL_PROGRESS_TIMING is '" + std::string(text) +
              "', not AFTER,REDRAW in milliseconds (REDRAW from 1); the progress line keeps " +
              std::to_string(defaults.after.count()) + "," +
              std::to_string(defaults.redraw.count());
    return defaults;
  }
  return {std::chrono::milliseconds(after), std::chrono::milliseconds(redraw)};
}

ProgressLine::ProgressLine(ProgressShown shown, std::ostream& err, ProgressTiming timing)
    : ProgressLine(Configured{timing, {}}, shown, err) {}

ProgressLine::ProgressLine(ProgressShown shown, std::ostream& err)
    : ProgressLine(
          [] {
            Configured configured;
            configured.timing = progressTimingFromEnvironment(configured.warning);
            return configured;
          }(),
          shown, err) {}

ProgressLine::ProgressLine(const Configured& configured, ProgressShown shown, std::ostream& err)
    : enabled_(shown == ProgressShown::kAfterDelay), timing_(configured.timing), err_(err), target_(err.rdbuf()),
      buffer_(*this), clearing_(&buffer_) {
  // The thread starts last, when every member it uses exists and the warning is already out.
  if (!enabled_) return;
  if (!configured.warning.empty()) err_ << configured.warning << std::endl;
  thread_ = std::thread([this] { run(); });
}

ProgressLine::~ProgressLine() { stop(); }

void ProgressLine::step(std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  step_ = std::move(text);
  stepStart_ = Clock::now();
}

void ProgressLine::stop() {
  // Covers a line that was never enabled as well as a repeated call.
  if (!thread_.joinable()) return;
  {
    // Setting the flag under the mutex keeps the wake-up from falling between run()'s check and
    // its sleep. The lock must be released before the join, because run() needs it to finish.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  eraseLocked();
}

// The caller holds mutex_, as for writeLocked().
void ProgressLine::eraseLocked() {
  if (!drawn_) return;
  writeLocked("\r\033[K");
  drawn_ = false;
}

void ProgressLine::writeLocked(std::string_view text) {
  target_->sputn(text.data(), static_cast<std::streamsize>(text.size()));
  target_->pubsync();
}

void ProgressLine::run() {
  unsigned int tick = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  // A timeout returns false and leads to a redraw; a stop returns true and ends the loop. The
  // mutex is free only during the wait.
  while (!wake_.wait_for(lock, timing_.redraw, [this] { return stopping_; })) {
    const Clock::time_point now = Clock::now();
    const host::ProgressSnapshot progress = host::progressSnapshot();
    // Drawing after an unfinished message would return to column one and overwrite it.
    if (now - start_ < timing_.after || midLine_) continue;
    const bool computing = !progress.task.empty();
    const double seconds =
        std::chrono::duration<double>(now - (computing ? progress.since : stepStart_)).count();
    const std::string text =
        computing ? progressText(progress.task, progress.done, progress.total, seconds, tick)
                  : progressText(step_, 0, 0, seconds, tick);
    ++tick;
    // Erasing to the end removes what a longer previous text left behind.
    writeLocked("\r" + text + "\033[K");
    drawn_ = true;
  }
}

int ProgressLine::ClearingBuffer::overflow(int c) {
  if (c == traits_type::eof()) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize ProgressLine::ClearingBuffer::xsputn(const char* text, std::streamsize n) {
  // An empty write must not reach text[n - 1] below.
  if (n <= 0) return 0;
  std::lock_guard<std::mutex> lock(owner_.mutex_);
  owner_.eraseLocked();
  const std::streamsize written = owner_.target_->sputn(text, n);
  // A message may arrive in several pieces, each locking separately; this flag holds off redraws
  // until its newline.
  owner_.midLine_ = text[n - 1] != '\n';
  return written;
}

int ProgressLine::ClearingBuffer::sync() {
  std::lock_guard<std::mutex> lock(owner_.mutex_);
  return owner_.target_->pubsync();
}

}  // namespace meshfill
