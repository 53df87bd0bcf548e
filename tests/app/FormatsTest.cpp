// The formats beyond PLY and text, each read back by a reader that is not ours: NumPy for
// .npy, OpenVDB's own reader for .vdb, and a binvox reader written here from the format's
// description. Then the voxel command writing each grid format, checked against the list of
// the same run.

#include "AppTestFiles.h"
#include "Writers.h"
#include "io/Npy.h"
#include "io/Occupancy.h"

#include <gtest/gtest.h>

#include <openvdb/io/File.h>
#include <openvdb/openvdb.h>

#include <sys/wait.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <set>
#include <sstream>

namespace {

using Cell = std::array<int, 3>;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// NumPy's view of a point array: its dtype, shape, and every value as an exact hex float.
const char* const kReadPoints =
    "import sys, numpy as np\n"
    "a = np.load(sys.argv[1])\n"
    "print(a.dtype.str, a.shape, a.flags['C_CONTIGUOUS'])\n"
    "for row in a:\n"
    "    print(' '.join(float(v).hex() for v in row))\n";

std::vector<MPoint> awkwardPoints() {
  return {MPoint(0.1, -0.0, 1e-310), MPoint(DBL_MAX / 2, -DBL_MIN, std::numbers::pi),
          MPoint(1.0 / 3.0, -2.0 / 7.0, 12345678.900000001), MPoint(-1e30, 5e-324, 0.0)};
}

struct NpyPointCase {
  const char* name;
  meshfill::PointType type;
  const char* header;  // NumPy's dtype, shape and order line
};

void PrintTo(const NpyPointCase& c, std::ostream* os) { *os << c.name; }

class NpyPoints : public ::testing::TestWithParam<NpyPointCase> {};

TEST_P(NpyPoints, NumPyReadsTheValuesBitForBit) {
  apptest::TempDir dir;
  const auto points = awkwardPoints();
  const std::string path = dir / "p.npy";
  ASSERT_TRUE(meshfill::writePoints(path, points, meshfill::PointFormat::Npy, {}, GetParam().type));
  const auto got = lines(apptest::runNumpy(kReadPoints, path));
  ASSERT_EQ(got.size(), points.size() + 1);
  EXPECT_EQ(got[0], GetParam().header);
  const bool wide = GetParam().type == meshfill::PointType::kFloat64;
  for (std::size_t i = 0; i < points.size(); ++i) {
    std::istringstream words(got[i + 1]);
    for (double want : {points[i].x, points[i].y, points[i].z}) {
      std::string hex;
      words >> hex;
      const double value = std::strtod(hex.c_str(), nullptr);
      const double expected = wide ? want : static_cast<double>(static_cast<float>(want));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(expected))
          << "point " << i << ": " << hex << " vs " << expected;
    }
  }
  // The data starts at a multiple of 64 bytes, and holds nothing after the values.
  const std::string bytes = apptest::readFile(path);
  const std::size_t headerLength =
      static_cast<unsigned char>(bytes[8]) | static_cast<std::size_t>(
                                                 static_cast<unsigned char>(bytes[9]))
                                                 << 8;
  EXPECT_EQ((10 + headerLength) % 64, 0u);
  EXPECT_EQ(bytes.size(), 10 + headerLength + points.size() * 3 * (wide ? 8 : 4));
}

INSTANTIATE_TEST_SUITE_P(
    Types, NpyPoints,
    ::testing::Values(NpyPointCase{"Float64", meshfill::PointType::kFloat64, "<f8 (4, 3) True"},
                      NpyPointCase{"Float32", meshfill::PointType::kFloat32, "<f4 (4, 3) True"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(NpyPoints, EmptyListIsAnEmptyArray) {
  apptest::TempDir dir;
  ASSERT_TRUE(meshfill::writePoints(dir / "e.npy", {}, meshfill::PointFormat::Npy));
  EXPECT_EQ(lines(apptest::runNumpy(kReadPoints, dir / "e.npy")),
            std::vector<std::string>{"<f8 (0, 3) True"});
}

// ----------------------------------------------------------------------------------------------
// Voxel grids

// A lattice over a box not at the origin, with cell sizes that single precision rounds, and a
// list of some of its cells in the list's own order (rows of y, then x, then slices from the
// top), made as the voxelization makes them.
struct ListOnLattice {
  meshfill::io::VoxelLattice lattice;
  std::set<Cell> cells;
  std::vector<MPoint> corners;
};

ListOnLattice someVoxels(const std::array<int, 3>& counts) {
  ListOnLattice list;
  list.lattice = meshfill::io::latticeFor(
      std::vector<MPoint>{MPoint(-1.3, 0.7, 2.1), MPoint(2.9, 3.05, 4.6)}, counts);
  for (int y = 0; y < counts[1]; ++y)
    for (int x = 0; x < counts[0]; ++x)
      for (int z = counts[2] - 1; z >= 0; --z)
        if ((x * 7 + y * 3 + z * 5) % 4 == 1 || (x == 0 && y == 0 && z == 0)) {
          list.cells.insert({x, y, z});
          for (const MPoint& corner : meshfill::io::cellCorners(list.lattice, x, y, z))
            list.corners.push_back(corner);
        }
  return list;
}

TEST(Occupancy, RecoversEveryCellOfTheList) {
  const ListOnLattice list = someVoxels({5, 3, 7});
  const meshfill::io::Occupancy grid = meshfill::io::occupancyFromList(list.lattice, list.corners);
  std::set<Cell> solid;
  for (int x = 0; x < 5; ++x)
    for (int y = 0; y < 3; ++y)
      for (int z = 0; z < 7; ++z)
        if (grid.solid[grid.index(x, y, z)]) solid.insert({x, y, z});
  EXPECT_EQ(solid, list.cells);
  // z counts upwards: the top cell is centred half a voxel below the box's top.
  const auto top = meshfill::io::cellCorners(list.lattice, 0, 0, 6);
  EXPECT_NEAR((top[0].z + top[1].z) / 2, list.lattice.boxMax.z - grid.voxel[2], 1e-6);
  EXPECT_NEAR(grid.origin.z, list.lattice.boxMin.z - grid.voxel[2] / 2, 1e-6);
}

// Cell `c` of `grid` placed by `lo + index * size` agrees with the list's corners to the
// rounding of the list's single precision products.
void expectPlacement(const ListOnLattice& list, const Cell& c, const MPoint& lo, const MPoint& hi) {
  const auto want = meshfill::io::cellCorners(list.lattice, c[0], c[1], c[2]);
  const double slack = 1e-6;
  const auto axes = [](const MPoint& p) { return std::array<double, 3>{p.x, p.y, p.z}; };
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(axes(lo)[k], axes(want[0])[k], slack)
        << "cell " << c[0] << c[1] << c[2] << " axis " << k;
    EXPECT_NEAR(axes(hi)[k], axes(want[1])[k], slack)
        << "cell " << c[0] << c[1] << c[2] << " axis " << k;
  }
}

// NumPy's view of a grid: dtype and shape, its solid cells, and the placement file.
const char* const kReadGrid =
    "import sys, json, numpy as np\n"
    "a = np.load(sys.argv[1])\n"
    "print(a.dtype.str, a.shape, a.flags['C_CONTIGUOUS'], int(a.max(initial=0)))\n"
    "p = json.load(open(sys.argv[1] + '.json'))\n"
    "assert p['shape'] == list(a.shape), p\n"
    "print(' '.join(float(v).hex() for v in p['origin'] + p['voxel_size']))\n"
    "for c in np.argwhere(a):\n"
    "    print(*c)\n";

TEST(VoxelGridFormats, NumPyReadsTheGridAndItsPlacement) {
  apptest::TempDir dir;
  const ListOnLattice list = someVoxels({5, 3, 7});
  const std::string path = dir / "v.npy";
  ASSERT_TRUE(meshfill::writeVoxelFile(path, list.corners, &list.lattice));
  const auto got = lines(apptest::runNumpy(kReadGrid, path));
  ASSERT_EQ(got.size(), 2 + list.cells.size());
  EXPECT_EQ(got[0], "|u1 (5, 3, 7) True 1");
  std::istringstream placement(got[1]);
  double values[6];
  for (double& v : values) {
    std::string hex;
    placement >> hex;
    v = std::strtod(hex.c_str(), nullptr);
  }
  std::set<Cell> solid;
  for (std::size_t i = 2; i < got.size(); ++i) {
    Cell c{};
    std::istringstream(got[i]) >> c[0] >> c[1] >> c[2];
    solid.insert(c);
    const MPoint lo(values[0] + c[0] * values[3], values[1] + c[1] * values[4],
                    values[2] + c[2] * values[5]);
    expectPlacement(list, c, lo, MPoint(lo.x + values[3], lo.y + values[4], lo.z + values[5]));
  }
  EXPECT_EQ(solid, list.cells);
}

// A binvox reader after the format's description: header lines, then (value, count) byte
// pairs; y runs fastest, then z, then x.
struct Binvox {
  int dim[3] = {0, 0, 0};
  double translate[3] = {0, 0, 0};
  double scale = 0;
  std::set<Cell> solid;
};

Binvox readBinvox(const std::string& path) {
  Binvox b;
  const std::string bytes = apptest::readFile(path);
  std::istringstream in(bytes);
  std::string word;
  std::getline(in, word);
  EXPECT_EQ(word, "#binvox 1");
  for (in >> word; word != "data"; in >> word) {
    if (word == "dim") in >> b.dim[0] >> b.dim[1] >> b.dim[2];
    else if (word == "translate") in >> b.translate[0] >> b.translate[1] >> b.translate[2];
    else if (word == "scale") in >> b.scale;
    else ADD_FAILURE() << "unknown header word " << word;
    if (!in) return b;
  }
  in.get();  // the newline after "data"
  const int width = b.dim[1], height = b.dim[2];
  const long total = static_cast<long>(b.dim[0]) * width * height;
  long index = 0;
  for (int value, count; index < total && (value = in.get()) != EOF && (count = in.get()) != EOF;) {
    EXPECT_TRUE(value == 0 || value == 1) << value;
    EXPECT_GE(count, 1);
    for (int i = 0; i < count; ++i, ++index) {
      if (!value) continue;
      const long x = index / (width * height);
      const long z = (index / width) % height;
      const long y = index % width;
      b.solid.insert({static_cast<int>(x), static_cast<int>(y), static_cast<int>(z)});
    }
  }
  EXPECT_EQ(index, total);
  EXPECT_EQ(in.get(), EOF) << "bytes after the voxels";
  return b;
}

TEST(VoxelGridFormats, BinvoxHoldsTheCellsInXzyOrder) {
  apptest::TempDir dir;
  // 6 cells a side: 216 voxels, so a run of empty cells crosses the 255 limit only if it
  // should not; a full grid tests that limit.
  const ListOnLattice list = someVoxels({6, 6, 6});
  ASSERT_TRUE(meshfill::writeVoxelFile(dir / "v.binvox", list.corners, &list.lattice));
  const Binvox b = readBinvox(dir / "v.binvox");
  EXPECT_EQ(b.dim[0], 6);
  EXPECT_EQ(b.dim[1], 6);
  EXPECT_EQ(b.dim[2], 6);
  EXPECT_EQ(b.solid, list.cells);
  const auto low = meshfill::io::cellCorners(list.lattice, 0, 0, 0)[0];
  EXPECT_DOUBLE_EQ(b.translate[0], low.x);
  EXPECT_DOUBLE_EQ(b.translate[1], low.y);
  EXPECT_DOUBLE_EQ(b.translate[2], low.z);
  const auto& box = list.lattice;
  EXPECT_NEAR(b.scale, std::max({box.boxMax.x - box.boxMin.x, box.boxMax.y - box.boxMin.y,
                                 box.boxMax.z - box.boxMin.z}),
              1e-5);

  // A full grid of 8 x 8 x 8: 512 ones, which take three runs (255, 255, 2).
  ListOnLattice full;
  full.lattice = list.lattice;
  full.lattice.counts = {8, 8, 8};
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 8; ++y)
      for (int z = 0; z < 8; ++z) {
        full.cells.insert({x, y, z});
        for (const MPoint& c : meshfill::io::cellCorners(full.lattice, x, y, z))
          full.corners.push_back(c);
      }
  ASSERT_TRUE(meshfill::writeVoxelFile(dir / "full.binvox", full.corners, &full.lattice));
  EXPECT_EQ(readBinvox(dir / "full.binvox").solid, full.cells);
  const std::string bytes = apptest::readFile(dir / "full.binvox");
  EXPECT_EQ(bytes.substr(bytes.find("data\n") + 5), std::string("\x01\xff\x01\xff\x01\x02", 6));
}

TEST(VoxelGridFormats, OpenVdbReadsAFogVolumeOnTheListsVoxels) {
  apptest::TempDir dir;
  const ListOnLattice list = someVoxels({5, 3, 7});
  const std::string path = dir / "v.vdb";
  ASSERT_TRUE(meshfill::writeVoxelFile(path, list.corners, &list.lattice));

  openvdb::initialize();
  openvdb::io::File file(path);
  file.open();
  const openvdb::GridPtrVecPtr grids = file.getGrids();
  file.close();
  ASSERT_EQ(grids->size(), 1u);
  const auto density = openvdb::gridPtrCast<openvdb::FloatGrid>((*grids)[0]);
  ASSERT_TRUE(density);
  EXPECT_EQ(density->getName(), "density");
  EXPECT_EQ(density->getGridClass(), openvdb::GRID_FOG_VOLUME);
  EXPECT_EQ(density->background(), 0.0f);
  std::set<Cell> active;
  for (auto on = density->cbeginValueOn(); on; ++on) {
    EXPECT_EQ(*on, 1.0f);
    const openvdb::Coord ijk = on.getCoord();
    const Cell c{ijk.x(), ijk.y(), ijk.z()};
    active.insert(c);
    const openvdb::Vec3d lo = density->indexToWorld(ijk.asVec3d() - openvdb::Vec3d(0.5));
    const openvdb::Vec3d hi = density->indexToWorld(ijk.asVec3d() + openvdb::Vec3d(0.5));
    expectPlacement(list, c, MPoint(lo.x(), lo.y(), lo.z()), MPoint(hi.x(), hi.y(), hi.z()));
  }
  EXPECT_EQ(active, list.cells);
}

TEST(VoxelGridFormats, ObjBoxesAreTrianglesOnly) {
  apptest::TempDir dir;
  const ListOnLattice list = someVoxels({2, 2, 2});
  ASSERT_TRUE(meshfill::writeVoxelFile(dir / "v.obj", list.corners));
  std::size_t faces = 0;
  for (const std::string& line : lines(apptest::readFile(dir / "v.obj"))) {
    if (line.rfind("f ", 0) != 0) continue;
    ++faces;
    std::istringstream words(line.substr(2));
    int index = 0, n = 0;
    while (words >> index) ++n;
    EXPECT_EQ(n, 3) << line;
  }
  EXPECT_EQ(faces, 12 * list.cells.size());
}

// Extension -> what is written, and what is refused.
TEST(VoxelGridFormats, ExtensionsChooseTheFormat) {
  using meshfill::VoxelFormat;
  const struct {
    const char* path;
    std::optional<VoxelFormat> format;
  } cases[] = {
      {"v.ply", VoxelFormat::kCorners}, {"v.XYZ", VoxelFormat::kCorners},
      {"v", VoxelFormat::kCorners},     {"v.obj", VoxelFormat::kObjBoxes},
      {"v.npy", VoxelFormat::kNpyGrid}, {"v.BinVox", VoxelFormat::kBinvox},
      {"v.vdb", VoxelFormat::kVdb},     {"v.foo", std::nullopt},
      {"v.txt", std::nullopt},          {"v.vdb.gz", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto kind = meshfill::voxelFormatForPath(c.path);
    EXPECT_EQ(kind.has_value(), c.format.has_value()) << c.path;
    if (kind && c.format) {
      EXPECT_EQ(kind->format, *c.format) << c.path;
    }
  }
  EXPECT_EQ(meshfill::pointFormatForPath("p.txt"), std::nullopt);
  EXPECT_EQ(meshfill::pointFormatForPath("p.obj"), std::nullopt);
  EXPECT_TRUE(meshfill::isPreviewPath("p.PNG"));
  EXPECT_TRUE(meshfill::isPreviewPath("/dev/stdout"));
  EXPECT_FALSE(meshfill::isPreviewPath("p.jpg"));
}

// The voxel command on the bundled knot (a box far from a cube, so cells that are not cubes):
// every grid file it writes holds the cells of the voxel list of the same run, placed on them.
TEST(VoxelGridFormats, TheVoxelCommandWritesTheListsCellsInEveryGridFormat) {
  apptest::TempDir dir;
  const std::string program = MESHFILL_BIN_DIR "/meshfill";
  const std::string knot = MESHFILL_SOURCE_DIR "/examples/knot.obj";
  for (const char* voxels : {"v.ply", "v.npy", "v.binvox", "v.vdb"}) {
    const std::string command = "cd '" + dir.path() + "' && '" + program + "' voxel '" + knot +
                                "' -r 12 -n 10 -o p.ply --seed 4 --voxels " + voxels +
                                " 2>>err.txt";
    ASSERT_EQ(std::system(command.c_str()), 0) << voxels << ": " << apptest::readFile(dir / "err.txt");
  }
  // binvox's cubic voxels do not fit the knot's box: said once, in one line.
  const std::string warnings = apptest::readFile(dir / "err.txt");
  std::size_t binvoxLines = 0;
  for (const std::string& line : lines(warnings)) {
    if (!line.starts_with("meshfill: wrote "))  // each run's line of what it wrote
      binvoxLines += line.find("binvox") != std::string::npos;
  }
  EXPECT_EQ(binvoxLines, 1u) << warnings;
  EXPECT_NE(warnings.find("warning: binvox voxels are cubes; 'v.binvox'"), std::string::npos);

  // The cells of the list, through the placement NumPy reads from the side file.
  const auto npy = lines(apptest::runNumpy(kReadGrid, dir / "v.npy"));
  ASSERT_GE(npy.size(), 2u);
  EXPECT_EQ(npy[0], "|u1 (12, 12, 12) True 1");
  std::istringstream placement(npy[1]);
  double origin[3], size[3];
  for (double* v : {&origin[0], &origin[1], &origin[2], &size[0], &size[1], &size[2]}) {
    std::string hex;
    placement >> hex;
    *v = std::strtod(hex.c_str(), nullptr);
  }
  const auto corners = apptest::readPoints(dir / "v.ply");
  ASSERT_GT(corners.size(), 100u);
  std::set<Cell> listed;
  for (std::size_t i = 0; i < corners.size(); i += 2) {
    Cell c{};
    for (std::size_t k = 0; k < 3; ++k) {
      c[k] = static_cast<int>(std::lround((corners[i][k] - origin[k]) / size[k]));
      EXPECT_NEAR(corners[i][k], origin[k] + c[k] * size[k], 1e-6);
      EXPECT_NEAR(corners[i + 1][k], origin[k] + (c[k] + 1) * size[k], 1e-6);
    }
    listed.insert(c);
  }
  std::set<Cell> inNpy;
  for (std::size_t i = 2; i < npy.size(); ++i) {
    Cell c{};
    std::istringstream(npy[i]) >> c[0] >> c[1] >> c[2];
    inNpy.insert(c);
  }
  EXPECT_EQ(inNpy, listed);

  const Binvox binvox = readBinvox(dir / "v.binvox");
  EXPECT_EQ(binvox.solid, listed);
  for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(binvox.translate[k], origin[k]);

  openvdb::initialize();
  openvdb::io::File file(dir / "v.vdb");
  file.open();
  const auto density = openvdb::gridPtrCast<openvdb::FloatGrid>(file.readGrid("density"));
  file.close();
  ASSERT_TRUE(density);
  std::set<Cell> active;
  for (auto on = density->cbeginValueOn(); on; ++on) {
    const openvdb::Coord ijk = on.getCoord();
    active.insert({ijk.x(), ijk.y(), ijk.z()});
    const openvdb::Vec3d lo = density->indexToWorld(ijk.asVec3d() - openvdb::Vec3d(0.5));
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(lo[k], origin[k] + ijk.asVec3d()[k] * size[k], 1e-9) << "axis " << k;
  }
  EXPECT_EQ(active, listed);
}

}  // namespace
