// The program's streamed uniform fill: its file is the array path's, byte for byte, in every
// point format, on closed and open meshes and on any number of threads; the stream under it
// writes blocks that come in any order in their order, reports a failed write and leaves
// nothing behind, and does not wait forever for a block that a failing sampler dropped.

#include "AppTestFiles.h"
#include "TempDir.h"
#include "TestMeshes.h"
#include "Writers.h"
#include "io/PointStream.h"
#include "run/ArrayPathForTesting.h"
#include "run/FillRun.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using meshfill::FillRequest;
using meshfill::FillResult;
using meshfill::PointFormat;
using meshfill::PointType;

meshfill::MeshSource arrays(const testmesh::TriMesh& mesh) {
  meshfill::MeshSource source;
  for (const MPoint& p : mesh.vertices) source.positions.push_back({p.x, p.y, p.z});
  for (const auto& t : mesh.triangles) source.triangles.push_back({t[0], t[1], t[2]});
  return source;
}

// A uniform fill as the program runs one, writing `path`.
FillRequest programFill(const testmesh::TriMesh& mesh, int count, const std::string& path,
                        PointFormat format, PointType type) {
  FillRequest request;
  request.mesh = arrays(mesh);
  request.method = meshfill::Method::kUniform;
  request.count = count;
  request.seed = 11;
  request.outputs.points = meshfill::PointsOutput{path, format, type};
  request.hostMessages = meshfill::HostMessages::kKeep;
  request.stopBy = meshfill::StopBy::kHostRequest;
  request.modulePath = MESHFILL_MODULE_PATH;
  return request;
}

// The run of `request`, on the array path when `array`.
FillResult runOn(bool array, FillRequest request) {
  meshfill::testing::forceUniformArrayPath(array);
  FillResult result = meshfill::runFill(request);
  meshfill::testing::forceUniformArrayPath(false);
  return result;
}

std::vector<std::string> messageLines(const FillResult& result) {
  std::vector<std::string> lines;
  for (const auto& message : result.messages) lines.push_back(message.line());
  return lines;
}

struct Format {
  const char* name;
  PointFormat format;
  PointType type;
};
constexpr Format kFormats[] = {
    {"binary", PointFormat::BinaryPly, PointType::kFloat64},
    {"ascii", PointFormat::AsciiPly, PointType::kFloat64},
    {"xyz", PointFormat::Xyz, PointType::kFloat64},
    {"csv", PointFormat::Csv, PointType::kFloat64},
    {"npy", PointFormat::Npy, PointType::kFloat64},
    {"npy32", PointFormat::Npy, PointType::kFloat32},
};

// Same mesh, count and seed: the same file from the stream as from the node's array, the same
// counts and messages. The counts run past several blocks with a short last one, and to one
// point; the open box takes the open-mesh sampler, the torus the closed grid.
TEST(StreamedUniform, WritesTheArrayPathsFileByteForByte) {
  const struct {
    const char* name;
    testmesh::TriMesh mesh;
    int count;
    std::optional<int> threads;
  } cases[] = {
      {"torus", testmesh::torus(MPoint(0, 0, 0), 2.0, 0.7, 24, 12), 30001, std::nullopt},
      {"torus, one thread", testmesh::torus(MPoint(0, 0, 0), 2.0, 0.7, 24, 12), 9000, 1},
      {"open box", testmesh::openBox(MPoint(0, 0, 0), MPoint(2, 1, 1), true, false), 20000,
       std::nullopt},
      {"cube, one point", testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, 1)), 1, std::nullopt},
  };
  testfiles::TempDir dir;
  for (const auto& c : cases) {
    for (const Format& f : kFormats) {
      SCOPED_TRACE(std::string(c.name) + ", " + f.name);
      const std::string streamedPath = dir / "streamed", arrayPath = dir / "array";
      FillRequest streamed = programFill(c.mesh, c.count, streamedPath, f.format, f.type);
      streamed.threads = c.threads;
      FillRequest array = streamed;
      array.outputs.points->path = arrayPath;
      const FillResult fromStream = runOn(false, streamed);
      const FillResult fromArray = runOn(true, array);
      ASSERT_TRUE(fromStream.succeeded()) << fromStream.status.message;
      ASSERT_TRUE(fromArray.succeeded()) << fromArray.status.message;
      const std::string bytes = apptest::readFile(streamedPath);
      ASSERT_FALSE(bytes.empty());
      EXPECT_TRUE(bytes == apptest::readFile(arrayPath)) << "the files differ";
      ASSERT_TRUE(fromStream.counts && fromArray.counts);
      EXPECT_EQ(fromStream.counts->made, fromArray.counts->made);
      EXPECT_EQ(fromStream.counts->written, static_cast<unsigned int>(c.count));
      EXPECT_EQ(fromStream.outputs, std::vector<std::string>{streamedPath});
      EXPECT_EQ(messageLines(fromStream), messageLines(fromArray));
    }
  }
}

// A mesh without inside: the node's reason, no points, the empty file and the same failure
// as on the array path.
TEST(StreamedUniform, AMeshWithoutInsideGivesTheArrayPathsEmptyFileAndFailure) {
  testfiles::TempDir dir;
  const testmesh::TriMesh flat = testmesh::sheet(2.0, 0.0);
  for (const Format& f : {kFormats[0], kFormats[2]}) {
    SCOPED_TRACE(f.name);
    const FillResult fromStream =
        runOn(false, programFill(flat, 5000, dir / "streamed", f.format, f.type));
    const FillResult fromArray =
        runOn(true, programFill(flat, 5000, dir / "array", f.format, f.type));
    EXPECT_FALSE(fromStream.succeeded());
    EXPECT_EQ(fromStream.status.message, fromArray.status.message);
    EXPECT_EQ(messageLines(fromStream), messageLines(fromArray));
    EXPECT_EQ(apptest::readFile(dir / "streamed"), apptest::readFile(dir / "array"));
  }
}

std::vector<sampling::UniformPoint> somePoints(std::size_t count) {
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> coordinate(-2.0, 2.0);
  std::vector<sampling::UniformPoint> points(count);
  for (auto& p : points) p = {coordinate(random), coordinate(random), coordinate(random)};
  // Numbers the text encoder takes the slow way, and exact ones.
  points[0] = {0.0, -0.0, 1e-300};
  points[1] = {1.0, 123456789.0, -1e20};
  return points;
}

std::vector<MPoint> asHostPoints(const std::vector<sampling::UniformPoint>& points) {
  std::vector<MPoint> out;
  for (const auto& p : points) out.emplace_back(p.x, p.y, p.z);
  return out;
}

// Blocks put from many threads, all at once in a shuffled order, or taken in their order by
// threads that wait for room in a window of two blocks: the file writePoints makes of the
// same points.
TEST(PointStream, WritesBlocksPutInAnyOrderInTheirOrder) {
  constexpr std::size_t kBlock = 100, kCount = 4 * 1000 + 37;
  const std::vector<sampling::UniformPoint> points = somePoints(kCount);
  std::vector<std::size_t> shuffled;
  for (std::size_t first = 0; first < kCount; first += kBlock) shuffled.push_back(first);
  std::vector<std::size_t> inOrder = shuffled;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
  testfiles::TempDir dir;
  for (const Format& f : kFormats) {
    for (const bool waiting : {false, true}) {
      SCOPED_TRACE(std::string(f.name) + (waiting ? ", in a window" : ", shuffled"));
      const std::vector<std::size_t>& firsts = waiting ? inOrder : shuffled;
      meshfill::io::PointStream stream;
      const meshfill::io::PointStreamPlan plan{f.format, f.type, kCount, kBlock,
                                               waiting ? std::size_t{2} : firsts.size()};
      ASSERT_TRUE(stream.open(dir / "streamed", plan));
      std::atomic<std::size_t> next{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
          for (std::size_t i = next++; i < firsts.size(); i = next++) {
            const std::size_t first = firsts[i], n = std::min(kBlock, kCount - first);
            stream.put(first, std::span(points).subspan(first, n));
          }
        });
      }
      for (std::thread& thread : threads) thread.join();
      ASSERT_TRUE(stream.finish());
      ASSERT_TRUE(
          meshfill::writePoints(dir / "array", asHostPoints(points), f.format, {}, f.type));
      EXPECT_TRUE(apptest::readFile(dir / "streamed") == apptest::readFile(dir / "array"));
    }
  }
}

// A write that fails says why once finished; an abandoned stream leaves the earlier file as it
// was and no temporary beside it.
TEST(PointStream, AFailedWriteIsReportedAndAnAbandonedOneLeavesNothing) {
  const std::vector<sampling::UniformPoint> points = somePoints(5000);
  {
    meshfill::io::PointStream stream;
    ASSERT_TRUE(stream.open("/dev/full", {PointFormat::BinaryPly, PointType::kFloat64, 5000,
                                          1000, 2}));
    for (std::size_t first = 0; first < 5000 && !stream.failed(); first += 1000)
      stream.put(first, std::span(points).subspan(first, 1000));
    const MStatus status = stream.finish();
    EXPECT_FALSE(status);
    EXPECT_EQ(status.errorString().str(), "cannot write '/dev/full': No space left on device");
  }
  testfiles::TempDir dir;
  {
    std::ofstream(dir / "points.ply") << "earlier";
  }
  {
    meshfill::io::PointStream stream;
    ASSERT_TRUE(stream.open(dir / "points.ply", {PointFormat::BinaryPly, PointType::kFloat64,
                                                 5000, 1000, 2}));
    stream.put(0, std::span(points).subspan(0, 1000));
    stream.abandon();
  }
  EXPECT_EQ(apptest::readFile(dir / "points.ply"), "earlier");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"points.ply"});
}

// A block waiting for room behind one that never comes (a failing sampler drops the blocks it
// has not finished) goes on after a pause instead of holding its thread for ever.
TEST(PointStream, ABlockWaitingForOneThatNeverComesGoesOn) {
  const std::vector<sampling::UniformPoint> points = somePoints(400);
  testfiles::TempDir dir;
  meshfill::io::PointStream stream;
  ASSERT_TRUE(stream.open(dir / "p.ply", {PointFormat::BinaryPly, PointType::kFloat64, 400,
                                          100, 1}));
  const auto start = std::chrono::steady_clock::now();
  stream.put(300, std::span(points).subspan(300, 100));  // block 0 never comes
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  stream.abandon();
  EXPECT_TRUE(dir.entries().empty());
}

// A reader that takes the bytes slowly holds the blocks back, however long it pauses: the
// pause is the writer's, not a stalled run's, and no more blocks than the window (and what the
// pipe holds) are put while it lasts.
TEST(PointStream, ASlowReaderHoldsTheBlocksBack) {
  constexpr std::size_t kBlock = 1000, kBlocks = 60;
  const std::vector<sampling::UniformPoint> points = somePoints(kBlock * kBlocks);
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  meshfill::io::PointStream stream;
  ASSERT_TRUE(stream.open("/dev/fd/" + std::to_string(pipe[1]),
                          {PointFormat::BinaryPly, PointType::kFloat64, points.size(), kBlock, 2}));
  std::atomic<std::size_t> put{0};
  std::thread producer([&] {
    for (std::size_t b = 0; b < kBlocks; ++b, ++put)
      stream.put(b * kBlock, std::span(points).subspan(b * kBlock, kBlock));
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));  // ten of the stream's pauses
  // The window's two blocks and the run being written into the pipe's 64 KiB (24 kB a block):
  // four, and one for the luck of the threads' timing; each pause that let a block through
  // would add one.
  EXPECT_LE(put.load(), std::size_t{5});
  std::string bytes;
  std::thread reader([&] {
    char chunk[65536];
    for (ssize_t n; (n = ::read(pipe[0], chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<std::size_t>(n));
  });
  producer.join();
  EXPECT_TRUE(stream.finish());
  ::close(pipe[1]);
  reader.join();
  ::close(pipe[0]);
  testfiles::TempDir dir;
  ASSERT_TRUE(meshfill::writePoints(dir / "array", asHostPoints(points), PointFormat::BinaryPly));
  EXPECT_TRUE(bytes == apptest::readFile(dir / "array"));
}

// The size a streamed file is checked against before the run (its file system's free space)
// is the size of the file written, for the formats whose points take a fixed size; text has
// none.
TEST(PointStream, KnowsTheSizeOfAFileOfFixedSizePoints) {
  testfiles::TempDir dir;
  const std::vector<sampling::UniformPoint> points = somePoints(1234);
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    const auto size = meshfill::io::PointStream::fileBytes({f.format, f.type, points.size()});
    const bool text = f.format == PointFormat::AsciiPly || f.format == PointFormat::Xyz ||
                      f.format == PointFormat::Csv;
    ASSERT_EQ(size.has_value(), !text);
    if (text) continue;
    ASSERT_TRUE(meshfill::writePoints(dir / "p", asHostPoints(points), f.format, {}, f.type));
    EXPECT_EQ(*size, apptest::readFile(dir / "p").size());
  }
}

}  // namespace
