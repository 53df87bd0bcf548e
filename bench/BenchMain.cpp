// The benchmark program: Google Benchmark's runs, then the ratios the benchmark files asked
// for (BenchRatio.h).

#include "BenchRatio.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {
namespace {

struct Ratio {
  std::string label, benchmark, counter;
  double goal;
  Bound bound;
};

std::vector<Ratio>& ratios() {
  static std::vector<Ratio> registered;
  return registered;
}

// The console report, keeping each run's counters (rates already divided by time) by name;
// a repeated benchmark's median is kept under "<name>_median". A run with arguments is kept
// under its function name and under "<function name>/<arguments>" too.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // By function name: the min_time and repetition suffixes are not part of it.
      std::vector<std::string> keys = {run.run_name.function_name};
      if (!run.run_name.args.empty())
        keys.push_back(run.run_name.function_name + "/" + run.run_name.args);
      for (std::string& key : keys) {
        if (run.run_type == Run::RT_Aggregate) key += "_" + run.aggregate_name;
        auto& counters = recorded_[key];
        for (const auto& [name, counter] : run.counters) counters[name] = counter.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The median over repetitions when there were several, else the one run's value.
  const double* find(const std::string& benchmark, const std::string& counter) const {
    for (const std::string& name : {benchmark + "_median", benchmark}) {
      const auto b = recorded_.find(name);
      if (b == recorded_.end()) continue;
      const auto c = b->second.find(counter);
      if (c != b->second.end()) return &c->second;
    }
    return nullptr;
  }

private:
  std::map<std::string, std::map<std::string, double>> recorded_;
};

}  // namespace

void reportRatio(const std::string& label, const std::string& benchmark,
                 const std::string& counter, double goal, Bound bound) {
  ratios().push_back({label, benchmark, counter, goal, bound});
}

}  // namespace bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const bench::Ratio& r : bench::ratios()) {
    const double* ratio = reporter.find(r.benchmark, r.counter);
    if (!ratio) continue;  // filtered out of this run
    std::printf("ratio %s: %.3f (%s, %s)", r.label.c_str(), *ratio, r.benchmark.c_str(),
                r.counter.c_str());
    if (r.goal > 0.0) {
      const bool atLeast = r.bound == bench::Bound::kAtLeast;
      const bool met = atLeast ? *ratio >= r.goal : *ratio <= r.goal;
      std::printf(", goal %s %.2f %s", atLeast ? ">=" : "<=", r.goal, met ? "met" : "NOT met");
    }
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
