// Loading a 3-million-triangle mesh (a UV sphere of 2 x 1500 x 999 triangles) as the program
// loads it, from binary PLY, OBJ text (%.17g) and binary STL: importMesh on every core against
// importMesh on one thread (oneTBB's parallelism capped at 1), alternating, as the medians of
// each round's ratio, with each load's time on every core as a counter.

#include "BenchSupport.h"
#include "MeshImport.h"

#include <benchmark/benchmark.h>
#include <common/Check.h>
#include <tbb/global_control.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::since;

// A round loads each of the three formats twice, so three rounds make 18 timed loads.
constexpr int kRounds = 3;

// A short write fails here, before a truncated file can be timed.
void put(std::FILE* file, const void* data, std::size_t size) {
  MF_CHECK_EQ(std::fwrite(data, 1, size, file), size);
}

// Doubles and ints go out in memory order, which matches the header's little-endian format only on
// a little-endian host.
void writePly(const std::string& path, const testmesh::TriMesh& mesh) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  MF_CHECK(file);
  const std::string header = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                             std::to_string(mesh.vertices.size()) +
                             "\nproperty double x\nproperty double y\nproperty double z\n"
                             "element face " + std::to_string(mesh.triangles.size()) +
                             "\nproperty list uchar int vertex_indices\nend_header\n";
  put(file, header.data(), header.size());
  for (const MPoint& p : mesh.vertices) {
    const double xyz[3] = {p.x, p.y, p.z};
    put(file, xyz, sizeof xyz);
  }
  for (const auto& t : mesh.triangles) {
    // The count byte is written apart from the indices, so a face takes 13 bytes with no padding.
    const std::uint8_t three = 3;
    put(file, &three, 1);
    put(file, t.data(), sizeof(int) * 3);
  }
  MF_CHECK_EQ(std::fclose(file), 0);
}

void writeObj(const std::string& path, const testmesh::TriMesh& mesh) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  MF_CHECK(file);
  // 17 significant digits bring each double back exactly.
  for (const MPoint& p : mesh.vertices)
    std::fprintf(file, "v %.17g %.17g %.17g\n", p.x, p.y, p.z);
  // OBJ counts vertices from 1, hence the + 1.
  for (const auto& t : mesh.triangles)
    std::fprintf(file, "f %d %d %d\n", t[0] + 1, t[1] + 1, t[2] + 1);
  MF_CHECK_EQ(std::fclose(file), 0);
}

void writeStl(const std::string& path, const testmesh::TriMesh& mesh) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  MF_CHECK(file);
  // The array is zero-filled to the full 80 bytes of the format's header, and its text avoids a
  // leading "solid", which marks ASCII STL.
  const char header[80] = "binary sphere";
  put(file, header, sizeof header);
  const auto count = static_cast<std::uint32_t>(mesh.triangles.size());
  put(file, &count, sizeof count);
  for (const auto& t : mesh.triangles) {
    // Floats 0 to 2 are the normal, left zero; corner k starts at 3 + 3k, so corner 2 fills 9 to
    // 11.
    float facet[12] = {};
    for (std::size_t k = 0; k < 3; ++k) {
      const MPoint& p = mesh.vertices[static_cast<std::size_t>(t[k])];
      facet[3 + 3 * k] = static_cast<float>(p.x);
      facet[4 + 3 * k] = static_cast<float>(p.y);
      facet[5 + 3 * k] = static_cast<float>(p.z);
    }
    put(file, facet, sizeof facet);
    // The two attribute bytes close the record at 48 + 2 = 50 bytes, making the file 84 + 50 x
    // 2997000 bytes long.
    const std::uint16_t spare = 0;
    put(file, &spare, sizeof spare);
  }
  MF_CHECK_EQ(std::fclose(file), 0);
}

// Seconds to import `path` with oneTBB capped at `threads` (0: no cap).
double loadTime(const std::string& path, std::size_t threads) {
  // The cap holds only while this object lives; it ends with the function, so the next call with 0
  // runs uncapped.
  std::unique_ptr<tbb::global_control> cap;
  if (threads) {
    cap = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                threads);
  }
  meshfill::ImportedMesh mesh;
  const Clock::time_point start = Clock::now();
  const MStatus status = meshfill::importMesh(path, mesh);
  const double seconds = since(start);
  MF_CHECK(status);
  // 2 x 1500 x 999 triangles: changing the sphere's size in BM_LoadOnEveryCore means changing this
  // number too.
  MF_CHECK_EQ(mesh.triangles.size(), std::size_t{2997000});
  return seconds;
}

void BM_LoadOnEveryCore(benchmark::State& state) {
  const testmesh::TriMesh mesh = testmesh::sphere(MPoint(0.1, -0.2, 0.3), 1.0, 1000, 1500);
  // The process id keeps benchmarks running at the same time out of each other's files.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("meshfill-load-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string ply = dir / "sphere.ply", obj = dir / "sphere.obj", stl = dir / "sphere.stl";
  writePly(ply, mesh);
  writeObj(obj, mesh);
  writeStl(stl, mesh);
  const std::string paths[] = {ply, obj, stl};
  // Same order as paths, since f indexes both.
  const char* names[] = {"ply", "obj", "stl"};
  std::vector<double> ratios[3], times[3];
  for (auto _ : state) {
    for (std::size_t f = 0; f < 3; ++f) {
      const double one = loadTime(paths[f], 1);
      const double all = loadTime(paths[f], 0);
      // Above 1 means every core is faster: 6 s on one thread against 2 s gives 3.
      ratios[f].push_back(one / all);
      times[f].push_back(all);
    }
  }
  for (std::size_t f = 0; f < 3; ++f) {
    state.counters[std::string(names[f]) + "_one_vs_all"] = bench::median(ratios[f]);
    state.counters[std::string(names[f]) + " ms"] = 1e3 * bench::median(times[f]);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

// The benchmark's own time covers all six loads of a round; the time of a single load is in the
// counters.
BENCHMARK(BM_LoadOnEveryCore)->Unit(benchmark::kMillisecond)->Iterations(kRounds);
