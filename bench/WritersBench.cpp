// The program's point writers at 10^7 points, each beside a baseline measured in the same round:
//
// - binary PLY and .npy (float64) against a plain write(2) loop of the same bytes (8 MiB a call)
//   to a new file, synced (fsync) as the writers sync theirs: what the disk itself allows;
// - .xyz against the binary PLY writer of the same round (text is about 2.7 times the bytes
//   and needs every number printed);
//
// (medians over the rounds of each round's ratio: the disk's speed drifts over seconds), with
// each writer's time per point to a file and to /dev/null (the encoding alone) as counters; and
// the host's point array sized by setLength and by setLengthForOverwrite, each then written
// by oneTBB's threads, as the UniformFiller's sampler writes its output: the time of the pair.

#include "BenchSupport.h"
#include "BenchRatio.h"
#include "Writers.h"

#include <benchmark/benchmark.h>
#include <common/Check.h>
#include <maya/MPointArray.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::since;
using meshfill::PointFormat;
using meshfill::PointType;

constexpr std::size_t kPoints = 10'000'000;
constexpr int kRounds = 5;

double median(std::vector<double> values) {
  MF_CHECK(!values.empty());
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// Points of a fill's kind: uniform in [-1, 1)^3 from a fixed sequence (splitmix64).
std::vector<MPoint> fillLikePoints(std::size_t count) {
  std::vector<MPoint> points(count);
  std::uint64_t state = 12345;
  const auto next = [&state] {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1p-52 - 1.0;
  };
  for (MPoint& p : points) p = MPoint(next(), next(), next());
  return points;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Seconds to write `bytes` to a new file at `path` with write(2), 8 MiB a call, and sync it.
double plainWrite(const std::string& path, const std::string& bytes) {
  ::unlink(path.c_str());
  const Clock::time_point start = Clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  MF_CHECK_GE(fd, 0);
  constexpr std::size_t kChunk = std::size_t{8} << 20;
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, std::min(kChunk, bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    MF_CHECK_LT(0, n);
    done += static_cast<std::size_t>(n);
  }
  MF_CHECK_EQ(::fsync(fd), 0);
  MF_CHECK_EQ(::close(fd), 0);
  return since(start);
}

// Seconds for the program's writer to write `points` to `path` (a new file, or a device).
double writerTime(const std::string& path, const std::vector<MPoint>& points, PointFormat format,
                  PointType type = PointType::kFloat64) {
  if (path != "/dev/null") ::unlink(path.c_str());
  const Clock::time_point start = Clock::now();
  const MStatus status = meshfill::writePoints(path, points, format, {}, type);
  const double seconds = since(start);
  MF_CHECK(status);
  return seconds;
}

void BM_PointWriters(benchmark::State& state) {
  const std::vector<MPoint> points = fillLikePoints(kPoints);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("meshfill-writers-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string ply = dir / "points.ply", npy = dir / "points.npy", xyz = dir / "points.xyz";
  const std::string plain = dir / "plain.bin";
  // The baselines write exactly the bytes the writers write.
  writerTime(ply, points, PointFormat::BinaryPly);
  writerTime(npy, points, PointFormat::Npy);
  const std::string plyBytes = readAll(ply), npyBytes = readAll(npy);
  MF_CHECK_LT(24 * kPoints, plyBytes.size());  // and the header

  std::vector<double> plyRatio, npyRatio, xyzRatio;
  double plyTotal = 0.0, npyTotal = 0.0, xyzTotal = 0.0, plainTotal = 0.0;
  for (auto _ : state) {
    const double plainPly = plainWrite(plain, plyBytes);
    const double plyHere = writerTime(ply, points, PointFormat::BinaryPly);
    const double plainNpy = plainWrite(plain, npyBytes);
    const double npyHere = writerTime(npy, points, PointFormat::Npy);
    const double xyzHere = writerTime(xyz, points, PointFormat::Xyz);
    plyRatio.push_back(plyHere / plainPly);
    npyRatio.push_back(npyHere / plainNpy);
    xyzRatio.push_back(xyzHere / plyHere);
    plyTotal += plyHere;
    npyTotal += npyHere;
    xyzTotal += xyzHere;
    plainTotal += plainPly;
  }
  const double perPoint = 1e9 / (static_cast<double>(state.iterations()) * kPoints);
  state.counters["ply_vs_write"] = median(plyRatio);
  state.counters["npy_vs_write"] = median(npyRatio);
  state.counters["xyz_vs_ply"] = median(xyzRatio);
  state.counters["write(2) ns/pt"] = plainTotal * perPoint;
  state.counters["ply ns/pt"] = plyTotal * perPoint;
  state.counters["npy ns/pt"] = npyTotal * perPoint;
  state.counters["xyz ns/pt"] = xyzTotal * perPoint;
  // The encoding alone, with nothing for the disk to do.
  const double one = 1e9 / kPoints;
  state.counters["ply null ns/pt"] = writerTime("/dev/null", points, PointFormat::BinaryPly) * one;
  state.counters["xyz null ns/pt"] = writerTime("/dev/null", points, PointFormat::Xyz) * one;
  std::filesystem::remove_all(dir);
}

// A fresh array of kPoints sized one way or the other, then every point written by the pool's
// threads in blocks of 4096, as the sampler's blocks write the UniformFiller's output.
double sizeAndFill(bool forOverwrite) {
  const Clock::time_point start = Clock::now();
  MPointArray array;
  const auto length = static_cast<unsigned int>(kPoints);
  if (forOverwrite)
    array.setLengthForOverwrite(length);
  else
    array.setLength(length);
  MPoint* out = &array[0];
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, kPoints, 4096),
                    [out](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i < range.end(); ++i)
                        out[i] = MPoint(static_cast<double>(i), 1.0, 2.0);
                    });
  const double seconds = since(start);
  MF_CHECK_EQ(array[kPoints - 1].x, static_cast<double>(kPoints - 1));
  return seconds;  // the array is freed untimed
}

void BM_PointArraySizing(benchmark::State& state) {
  std::vector<double> ratio;
  double initialised = 0.0, unset = 0.0;
  for (auto _ : state) {
    const double a = sizeAndFill(false);
    const double b = sizeAndFill(true);
    ratio.push_back(a / b);
    initialised += a;
    unset += b;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["setLength ms"] = 1e3 * initialised / runs;
  state.counters["forOverwrite ms"] = 1e3 * unset / runs;
  state.counters["speedup"] = median(ratio);
}

BENCHMARK(BM_PointWriters)->Unit(benchmark::kMillisecond)->Iterations(kRounds);
BENCHMARK(BM_PointArraySizing)->Unit(benchmark::kMillisecond)->Iterations(kRounds);

const bool kRegistered = [] {
  bench::reportRatio("binary PLY writer / write(2) of the same bytes, synced, 10^7 points",
                     "BM_PointWriters", "ply_vs_write", 1.3, bench::Bound::kAtMost);
  bench::reportRatio(".npy writer (float64) / write(2) of the same bytes, synced, 10^7 points",
                     "BM_PointWriters", "npy_vs_write", 1.3, bench::Bound::kAtMost);
  bench::reportRatio(".xyz writer / binary PLY writer, 10^7 points", "BM_PointWriters",
                     "xyz_vs_ply", 3.0, bench::Bound::kAtMost);
  bench::reportRatio("10^7 points sized by setLength / by setLengthForOverwrite, each then "
                     "written by all threads",
                     "BM_PointArraySizing", "speedup");
  return true;
}();

}  // namespace
