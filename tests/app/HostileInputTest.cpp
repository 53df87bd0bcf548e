// Import of hostile and extreme files: coordinates beyond what the ray work carries, counts
// that the file cannot hold, paths that are no regular files, faces outside the vertex list,
// and broken files whose messages must stay one short printable line. Every file is made here.

#include "AppTestFiles.h"
#include "ExactInside.h"
#include "Memory.h"
#include "MeshImport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <thread>
#include <vector>

namespace {

using meshfill::ImportedMesh;
using meshfill::importMesh;

template <typename T>
void appendBytes(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));  // the test machine is little-endian
  out.append(bytes, sizeof(T));
}

std::string g17(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// One triangle (0,0,0), (x,0,0), (0,1,0) in each format.
std::string objTriangle(double x) {
  return "v 0 0 0\nv " + g17(x) + " 0 0\nv 0 1 0\nf 1 2 3\n";
}
std::string offTriangle(double x) {
  return "OFF\n3 1 0\n0 0 0\n" + g17(x) + " 0 0\n0 1 0\n3 0 1 2\n";
}
std::string stlTriangle(float x) {
  std::string bytes(80, '\0');
  appendBytes(bytes, std::uint32_t{1});
  for (float c : {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, x, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f})
    appendBytes(bytes, c);
  appendBytes(bytes, std::uint16_t{0});
  return bytes;
}
std::string plyDoubleTriangle(double x) {
  std::string bytes =
      "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty double x\n"
      "property double y\nproperty double z\nelement face 1\n"
      "property list uchar int vertex_indices\nend_header\n";
  for (double c : {0.0, 0.0, 0.0, x, 0.0, 0.0, 0.0, 1.0, 0.0}) appendBytes(bytes, c);
  appendBytes(bytes, std::uint8_t{3});
  for (std::int32_t v : {0, 1, 2}) appendBytes(bytes, v);
  return bytes;
}

// glTF with the triangle's positions in an embedded buffer, its node scaled along x. With
// `indices`, the triangle is indexed through an accessor of 32-bit indices after the positions
// (views and accessors as declared here, to be broken by the caller).
std::string gltfTriangle(double scaleX, const std::vector<std::uint32_t>& indices = {},
                         const std::string& indexView = "") {
  std::string buffer;
  for (float c : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f}) appendBytes(buffer, c);
  for (std::uint32_t i : indices) appendBytes(buffer, i);
  const std::string n = std::to_string(indices.size());
  const std::string view =
      indexView.empty() ? "{\"buffer\":0,\"byteOffset\":36,\"byteLength\":" +
                              std::to_string(4 * indices.size()) + "}"
                        : indexView;
  return "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
         "\"nodes\":[{\"mesh\":0,\"scale\":[" + g17(scaleX) + ",1,1]}],"
         "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0}" +
         (indices.empty() ? "" : ",\"indices\":1") + "}]}],"
         "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\","
         "\"min\":[0,0,0],\"max\":[1,1,0]}" +
         (indices.empty() ? ""
                          : ",{\"bufferView\":1,\"componentType\":5125,\"count\":" + n +
                                ",\"type\":\"SCALAR\"}") +
         "],\"bufferViews\":[{\"buffer\":0,\"byteLength\":36}" +
         (indices.empty() ? "" : "," + view) + "],"
         "\"buffers\":[{\"byteLength\":" + std::to_string(buffer.size()) +
         ",\"uri\":\"data:application/octet-stream;base64," + apptest::base64(buffer) + "\"}]}";
}

// The same file with the primitive drawn in another mode (5 strip, 6 fan, 3 line strip).
std::string inMode(std::string gltf, int mode) {
  const std::string anchor = "{\"POSITION\":0}";
  return gltf.insert(gltf.find(anchor) + anchor.size(), ",\"mode\":" + std::to_string(mode));
}

struct FarCase {
  const char* name;
  const char* fileName;
  std::string content;
};

void PrintTo(const FarCase& c, std::ostream* os) { *os << c.name; }

class FarCoordinates : public ::testing::TestWithParam<FarCase> {};

// Beyond 2^39 the float ray work overflows (or the ray library aborts): refused at import, as a
// NaN is, naming the bound.
TEST_P(FarCoordinates, AreRefusedNamingTheBound) {
  apptest::TempDir dir;
  const std::string path = dir / GetParam().fileName;
  apptest::writeFile(path, GetParam().content);
  ImportedMesh mesh;
  const MStatus status = importMesh(path, mesh);
  ASSERT_FALSE(status);
  const std::string message = status.errorString().str();
  EXPECT_NE(message.find("coordinates must lie within +-5.49756e+11 (2^39)"), std::string::npos)
      << message;
  EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  EXPECT_TRUE(mesh.vertices.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FarCoordinates,
    ::testing::Values(FarCase{"Obj2e18", "far.obj", objTriangle(2e18)},
                      FarCase{"ObjNegative1e38", "far.obj", objTriangle(-1e38)},
                      FarCase{"Off1e38", "far.off", offTriangle(1e38)},
                      FarCase{"Off2e18", "far.off", offTriangle(2e18)},
                      FarCase{"Stl1e38", "far.stl", stlTriangle(1e38f)},
                      FarCase{"Stl2e18", "far.stl", stlTriangle(2e18f)},
                      FarCase{"GltfScaled1e38", "far.gltf", gltfTriangle(1e38)},
                      FarCase{"PlyDouble1e20", "far.ply", plyDoubleTriangle(1e20)},
                      FarCase{"PlyDouble1e300", "far.ply", plyDoubleTriangle(1e300)},
                      FarCase{"PlyDouble3point5e38", "far.ply", plyDoubleTriangle(3.5e38)},
                      FarCase{"JustPastTheBound", "far.ply",
                              plyDoubleTriangle(549755813888.0 * (1 + 1e-15))}),
    [](const ::testing::TestParamInfo<FarCase>& p) { return p.param.name; });

TEST(FarCoordinates, TheBoundItselfIsTaken) {
  apptest::TempDir dir;
  for (const double x : {549755813888.0, -549755813888.0}) {
    apptest::writeFile(dir / "edge.ply", plyDoubleTriangle(x));
    ImportedMesh mesh;
    const MStatus status = importMesh(dir / "edge.ply", mesh);
    ASSERT_TRUE(status) << status.errorString();
    EXPECT_EQ(mesh.vertices.size(), 3u);
  }
}

// Small meshes far from the origin come in exactly as the file writes them, in every format
// that carries doubles: a 0.1-unit cube at 10^6 keeps its 0.1 (in single precision its corners
// move by up to 0.03 and the cube by a third of itself).
struct ExactCase {
  const char* name;
  const char* fileName;
  std::string (*make)(const testmesh::TriMesh& mesh);
};

void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

class ExactCoordinates : public ::testing::TestWithParam<ExactCase> {};

std::string offText(const testmesh::TriMesh& mesh) {
  std::string text = "OFF\n" + std::to_string(mesh.vertices.size()) + " " +
                     std::to_string(mesh.triangles.size()) + " 0\n";
  for (const MPoint& v : mesh.vertices) text += g17(v.x) + " " + g17(v.y) + " " + g17(v.z) + "\n";
  for (const auto& t : mesh.triangles)
    text += "3 " + std::to_string(t[0]) + " " + std::to_string(t[1]) + " " +
            std::to_string(t[2]) + "\n";
  return text;
}

// OBJ with homogeneous positions of weight 2 (exact: halving is exact) and negative indices.
std::string objHomogeneousText(const testmesh::TriMesh& mesh) {
  std::string text;
  for (const MPoint& v : mesh.vertices)
    text += "v " + g17(2 * v.x) + " " + g17(2 * v.y) + " " + g17(2 * v.z) + " 2\n";
  const long n = static_cast<long>(mesh.vertices.size());
  for (const auto& t : mesh.triangles)
    text += "f " + std::to_string(t[0] - n) + " " + std::to_string(t[1] - n) + " " +
            std::to_string(t[2] - n) + "\n";
  return text;
}

// ASCII PLY with every number signed, as C's printf("%+.17g") writes it.
std::string plySignedText(const testmesh::TriMesh& mesh) {
  std::string text = "ply\nformat ascii 1.0\nelement vertex " +
                     std::to_string(mesh.vertices.size()) +
                     "\nproperty double x\nproperty double y\nproperty double z\nelement face " +
                     std::to_string(mesh.triangles.size()) +
                     "\nproperty list uchar int vertex_indices\nend_header\n";
  char line[128];
  for (const MPoint& v : mesh.vertices) {
    std::snprintf(line, sizeof line, "%+.17g %+.17g %+.17g\n", v.x, v.y, v.z);
    text += line;
  }
  for (const auto& t : mesh.triangles) {
    std::snprintf(line, sizeof line, "+3 %+d %+d %+d\n", t[0], t[1], t[2]);
    text += line;
  }
  return text;
}

TEST_P(ExactCoordinates, SmallMeshFarOutKeepsEveryDigit) {
  const testmesh::TriMesh cube =
      testmesh::box(MPoint(1e6 + 0.1, 1e6 - 0.3, -1e6), MPoint(1e6 + 0.2, 1e6 - 0.2, -1e6 + 0.1));
  apptest::TempDir dir;
  const std::string path = dir / GetParam().fileName;
  const std::string text = GetParam().make(cube);
  const bool gzipped = std::string_view(GetParam().fileName).ends_with(".gz");
  apptest::writeFile(path, gzipped ? apptest::gzip(text) : text);
  ImportedMesh mesh;
  const MStatus status = importMesh(path, mesh);
  ASSERT_TRUE(status) << status.errorString();
  std::vector<MPoint> expected = cube.vertices, got = mesh.vertices;
  const auto order = [](const MPoint& a, const MPoint& b) {
    return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
  };
  std::sort(expected.begin(), expected.end(), order);
  std::sort(got.begin(), got.end(), order);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t v = 0; v < got.size(); ++v) {
    EXPECT_EQ(got[v].x, expected[v].x) << v;
    EXPECT_EQ(got[v].y, expected[v].y) << v;
    EXPECT_EQ(got[v].z, expected[v].z) << v;
  }
  EXPECT_EQ(mesh.triangles.size(), 12u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExactCoordinates,
    ::testing::Values(ExactCase{"Obj", "far.obj", apptest::objText},
                      ExactCase{"ObjGzipped", "far.obj.gz", apptest::objText},
                      ExactCase{"ObjHomogeneousNegativeIndices", "far.obj", objHomogeneousText},
                      ExactCase{"Off", "far.off", offText},
                      ExactCase{"PlyAsciiSignedNumbers", "far.ply", plySignedText}),
    [](const ::testing::TestParamInfo<ExactCase>& p) { return p.param.name; });

// Files that must be refused before much is read or allocated, and files whose faces point
// outside their vertices: one line naming the file and the reason.
struct HostileCase {
  const char* name;
  const char* fileName;
  std::string content;
  std::string reason;  // part of the message
  // The reason is the whole of the message after "cannot import '<path>': ", so that a check
  // that gives way to a later, vaguer one (at another line or byte) shows.
  bool whole = false;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileFile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileFile, IsRefusedInOneShortPrintableLine) {
  const HostileCase& c = GetParam();
  apptest::TempDir dir;
  const std::string path = dir / c.fileName;
  apptest::writeFile(path, c.content);
  ImportedMesh mesh;
  const MStatus status = importMesh(path, mesh);
  ASSERT_FALSE(status);
  const std::string message = status.errorString().str();
  EXPECT_NE(message.find(path), std::string::npos) << message;
  EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  if (c.whole) {
    EXPECT_TRUE(message.ends_with("': " + c.reason)) << message;
  }
  EXPECT_LE(message.size(), path.size() + 260) << message;
  for (char ch : message) {
    const auto u = static_cast<unsigned char>(ch);
    ASSERT_TRUE(u >= 0x20 && u < 0x7f) << "byte " << int{u} << " in: " << message;
  }
  EXPECT_TRUE(mesh.vertices.empty());
  EXPECT_TRUE(mesh.triangles.empty());
}

const std::string kOffCube8 =
    "OFF\n8 1 0\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

// A header declaring 999,999,999 vertices, padded to 300 bytes.
std::string offHugeCount() {
  std::string text = "OFF\n999999999 1 0\n0 0 0\n";
  return text + std::string(300 - text.size(), ' ');
}

// A binary PLY declaring ten vertices where the file holds three (and a face).
std::string plyTenVerticesOfThree() {
  std::string bytes = plyDoubleTriangle(1.0);
  bytes.replace(bytes.find("vertex 3"), 8, "vertex 9");
  return bytes.replace(bytes.find("vertex 9"), 8, "vertex 10");
}

// A gzipped triangle, and bytes after it.
std::string gzippedTriangle() { return apptest::gzip(objTriangle(1.0)); }

// An ASCII STL whose one long line is mostly binary junk.
std::string stlJunkLine() {
  std::string text = "solid x\nfacet normal 0 0 1\nouter loop\nvertex ";
  for (int i = 0; i < 30000; ++i) text += static_cast<char>(i % 7 == 0 ? 0x01 : 'x' + i % 3);
  return text + "\nendloop\nendfacet\nendsolid\n";
}

// Files nested `depth` levels deep in the structures Assimp's readers descend by recursion.
std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}
std::string deepJson(std::size_t depth) {
  return "{\"asset\":{\"version\":\"2.0\"},\"extras\":" + repeated("[", depth - 1) +
         repeated("]", depth - 1) + "}";
}
// A chain of `depth` glTF nodes, the triangle's mesh on the last.
std::string gltfNodeChain(std::size_t depth) {
  std::string text = gltfTriangle(1.0);
  const std::string nodes = "\"nodes\":[{\"mesh\":0,\"scale\":[1,1,1]}]";
  std::string chain = "\"nodes\":[";
  for (std::size_t i = 0; i + 1 < depth; ++i)
    chain += "{\"children\":[" + std::to_string(i + 1) + "]},";
  chain += "{\"mesh\":0}]";
  return text.replace(text.find(nodes), nodes.size(), chain);
}
std::string colladaNodes(std::size_t depth) {
  return "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/"
         "COLLADASchema\" version=\"1.4.1\">\n<library_visual_scenes><visual_scene id=\"s\">\n" +
         repeated("<node>\n", depth) + repeated("</node>", depth) +
         "</visual_scene></library_visual_scenes>\n<scene><instance_visual_scene url=\"#s\"/>"
         "</scene>\n</COLLADA>\n";
}
std::string xFrames(std::size_t depth) {
  return "xof 0303txt 0032\n" + repeated("Frame f {\n", depth) + repeated("}\n", depth);
}
// Binary FBX (version 7400: 32-bit offsets) of records named "A" nested `depth` deep, each
// list of nested records closed by a record of 13 zero bytes.
std::string binaryFbxRecords(std::size_t depth) {
  std::string bytes("Kaydara FBX Binary  \0\x1a\0", 23);
  appendBytes(bytes, std::uint32_t{7400});
  // The record at depth k (0 outermost) spans 14 bytes of its own, the records inside it and,
  // when there are any, the closing record.
  std::vector<std::uint32_t> span(depth);
  for (std::size_t k = depth; k-- > 0;)
    span[k] = 14 + (k + 1 < depth ? span[k + 1] + 13 : 0);
  for (std::size_t k = 0; k < depth; ++k) {
    appendBytes(bytes, static_cast<std::uint32_t>(bytes.size() + span[k]));
    appendBytes(bytes, std::uint32_t{0});
    appendBytes(bytes, std::uint32_t{0});
    bytes += '\x01';
    bytes += 'A';
  }
  return bytes + std::string(13 * depth, '\0');
}

// AC3D groups `depth` deep around a triangle.
std::string ac3dGroups(std::size_t depth) {
  return "AC3Db\nMATERIAL \"\" rgb 1 1 1  amb 0.2 0.2 0.2  emis 0 0 0  spec 0.5 0.5 0.5  shi 10  "
         "trans 0\nOBJECT world\nkids 1\n" +
         repeated("OBJECT group\nkids 1\n", depth - 2) +
         "OBJECT poly\nnumvert 3\n0 0 0\n1 0 0\n0 1 0\nnumsurf 1\nSURF 0x10\nmat 0\nrefs 3\n"
         "0 0 0\n1 1 0\n2 0 1\nkids 0\n";
}

// A tetrahedron in Collada, its positions' array and accessor as given.
std::string colladaTetrahedron(const std::string& arrayCount, const std::string& values,
                               const std::string& accessor) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
         "<library_geometries><geometry id=\"t\"><mesh>\n<source id=\"t-p\">\n"
         "<float_array id=\"t-p-array\" count=\"" + arrayCount + "\">" + values +
         "</float_array>\n<technique_common><accessor source=\"#t-p-array\" " + accessor +
         "><param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/>"
         "<param name=\"Z\" type=\"float\"/></accessor></technique_common>\n</source>\n"
         "<vertices id=\"t-v\"><input semantic=\"POSITION\" source=\"#t-p\"/></vertices>\n"
         "<triangles count=\"4\"><input semantic=\"VERTEX\" source=\"#t-v\" offset=\"0\"/>"
         "<p>0 2 1 0 1 3 0 3 2 1 2 3</p></triangles>\n</mesh></geometry></library_geometries>\n"
         "<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\">"
         "<instance_geometry url=\"#t\"/></node></visual_scene></library_visual_scenes>\n"
         "<scene><instance_visual_scene url=\"#s\"/></scene>\n</COLLADA>\n";
}
const std::string kTetrahedronValues = "0 0 0 1 0 0 0 1 0 0 0 1";
const std::string kTetrahedronAccessor = "count=\"4\" stride=\"3\"";

// The tetrahedron with its <triangles> start tag replaced (when `start` is not empty), an
// input added after its one input, and an element added after its <p>.
std::string colladaTetrahedronPrimitives(const std::string& start, const std::string& input,
                                         const std::string& afterIndices) {
  std::string text = colladaTetrahedron("12", kTetrahedronValues, kTetrahedronAccessor);
  if (!start.empty()) text.replace(text.find("<triangles count=\"4\">"), 21, start);
  text.insert(text.find("<p>"), input);
  text.insert(text.find("</p>") + 4, afterIndices);
  return text;
}

// The tetrahedron as a <polylist> of four triangles with the <vcount> given.
std::string polylist(const std::string& vcount) {
  std::string text = colladaTetrahedronPrimitives("<polylist count=\"4\">", "", "");
  text.insert(text.find("<p>"), vcount);
  return text.replace(text.find("</triangles>"), 12, "</polylist>");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileFile,
    ::testing::Values(
        HostileCase{"OffCountBeyondTheFile", "big.off", offHugeCount(),
                    "OFF line 2: the header declares 999999999 vertices and 1 faces, but only 2 "
                    "lines follow",
                    true},
        // The vertices fit the lines left; with the faces they do not.
        HostileCase{"OffFacesBeyondTheLinesLeft", "few.off",
                    "OFF\n3 3 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
                    "OFF line 2: the header declares 3 vertices and 3 faces, but only 4 lines "
                    "follow",
                    true},
        HostileCase{"PlyBinaryCountBeyondTheBytes", "ten.ply", plyTenVerticesOfThree(),
                    "PLY: the file ends before its 10 'vertex' records", true},
        // Five ASCII records take at least 5 x 6 - 1 bytes: the 18 bytes of three do not do.
        HostileCase{"PlyAsciiCountBeyondTheBytes", "five.ply",
                    "ply\nformat ascii 1.0\nelement vertex 5\nproperty double x\n"
                    "property double y\nproperty double z\nend_header\n0 0 0\n1 0 0\n0 1 0\n",
                    "PLY: the file ends before its 5 'vertex' records", true},
        HostileCase{"GzipNotGzip", "plain.obj.gz", objTriangle(1.0),
                    "named .gz but not gzip data (no 1f 8b at its start)", true},
        HostileCase{"GzipBytesAfterTheMember", "trail.obj.gz", gzippedTriangle() + "xyz",
                    "bytes after the gzip data at byte " +
                        std::to_string(gzippedTriangle().size()) + " are not gzip",
                    true},
        HostileCase{"GzipBytesAfterThePadding", "pad.obj.gz",
                    gzippedTriangle() + std::string(4, '\0') + "q",
                    "bytes after the gzip data at byte " +
                        std::to_string(gzippedTriangle().size() + 4) + " are not gzip",
                    true},
        HostileCase{"OffIndexOneTooFar", "range.off", kOffCube8 + "3 0 1 8\n",
                    "OFF line 11: face 0 uses vertex 8 of 8"},
        HostileCase{"OffIndexTwoToThe31", "range.off", kOffCube8 + "3 0 1 2147483648\n",
                    "face 0 uses vertex 2147483648 of 8"},
        HostileCase{"OffNegativeIndex", "range.off", kOffCube8 + "3 0 -1 2\n",
                    "face 0 uses vertex -1 of 8"},
        HostileCase{"OffFewerIndicesThanCorners", "short.off", kOffCube8 + "4 0 1 2\n",
                    "face 0 has fewer than its 4 vertex indices"},
        HostileCase{"OffHugeCornerCount", "corners.off", kOffCube8 + "4000000000 0 1 2\n",
                    "face 0 has no usable corner count"},
        HostileCase{"OffVertexNotANumber", "junk.off", "OFF\n3 1 0\n0 0 0\n1 x 0\n0 1 0\n3 0 1 2\n",
                    "OFF line 4: vertex 1 is not three numbers"},
        HostileCase{"OffFourDimensional", "four.off", "4OFF\n1 0 0\n0 0 0 0\n",
                    "only three-dimensional"},
        HostileCase{"StlLongJunkLine", "junk.stl", stlJunkLine(), "cannot import"},
        HostileCase{"ObjIndexZero", "zero.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n",
                    "OBJ line 4: a face uses vertex 0; vertices count from 1"},
        HostileCase{"ObjIndexOneTooFar", "range.obj",
                    "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 4\nf 1 3 2\n",
                    "OBJ line 5: a face uses vertex 4 of 3"},
        HostileCase{"ObjIndexTwoToThe32", "range.obj", "v 0 0 0\nf 1 2 4294967297\n",
                    "a face uses vertex 4294967297; more than 4294967295 vertices"},
        HostileCase{"ObjNegativeIndexBeforeTheFirstVertex", "back.obj",
                    "v 0 0 0\nv 1 0 0\nf -1 -2 -3\nv 0 1 0\n",
                    "OBJ line 3: a face uses vertex -3 with 2 before it"},
        HostileCase{"ObjCornerNotAnIndex", "junk.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 x/1\n",
                    "OBJ line 4: face corner 'x/1' is not a vertex index"},
        HostileCase{"ObjVertexOfTwoCoordinates", "short.obj", "v 0 0 0\nv 1 0\nv 0 1 0\nf 1 2 3\n",
                    "OBJ line 2: vertex 2 has 2 coordinates, not 3"},
        HostileCase{"ObjVertexNotANumber", "junk.obj", "v 0 0 0\r\nv 1 0,5 0\r\n",
                    "OBJ line 2: vertex 2: '0,5' is not a number"},
        HostileCase{"ObjCoordinatePastDouble", "huge.obj", "v 0 0 0\nv 1 0 \\\n 4e400\n",
                    "OBJ line 3: vertex 2: '4e400' is too large for a double"},
        HostileCase{"ObjWeightZero", "weight.obj", "v 0 0 0\nv 1 0 0 0\nv 0 1 0\nf 1 2 3\n",
                    "OBJ line 2: vertex 2 has a weight of 0"},
        HostileCase{"ObjLongJunkWord", "junk.obj", "v 0 0 " + std::string(5000, '\x01') + "\n",
                    "is not a number"},
        HostileCase{"GltfJson2e5Deep", "deep.gltf", deepJson(200000),
                    "glTF: the JSON's objects and arrays nest more than 1000 levels deep at "
                    "line 1"},
        HostileCase{"GltfJsonJustPastTheBound", "deep.gltf", deepJson(1001),
                    "nest more than 1000 levels deep"},
        HostileCase{"GltfNodeChain20000Deep", "chain.gltf", gltfNodeChain(20000),
                    "glTF: node 0's children nest more than 1000 levels deep"},
        HostileCase{"GltfNodeChainJustPastTheBound", "chain.gltf", gltfNodeChain(1001),
                    "glTF: node 0's children nest more than 1000 levels deep"},
        HostileCase{"GltfNodeItsOwnDescendant", "cycle.gltf",
                    [] {
                      std::string text = gltfNodeChain(3);
                      const std::string last = "{\"mesh\":0}";
                      return text.replace(text.find(last), last.size(),
                                          "{\"mesh\":0,\"children\":[1]}");
                    }(),
                    "glTF: node 1 is its own descendant"},
        HostileCase{"ColladaNodes1e4Deep", "deep.dae", colladaNodes(10000),
                    "XML elements nest more than 1000 levels deep at line 1001"},
        HostileCase{"XFrames1e5Deep", "deep.x", xFrames(100000),
                    "braced blocks nest more than 1000 levels deep at line 1002"},
        HostileCase{"AsciiFbx1e5Deep", "deep.fbx",
                    "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n FBXHeaderVersion: 1003\n"
                    " FBXVersion: 7400\n}\nObjects: {\n" + repeated("A: {\n", 100000) +
                        repeated("}\n", 100000) + "}\n",
                    "braced blocks nest more than 1000 levels deep at line 1006"},
        HostileCase{"BinaryFbx1e5Deep", "deep.fbx", binaryFbxRecords(100000),
                    "FBX: records nest more than 1000 levels deep, past what is read"},
        HostileCase{"BinaryFbxJustPastTheBound", "deep.fbx", binaryFbxRecords(1001),
                    "FBX: records nest more than 1000 levels deep"},
        HostileCase{"Ac3dGroups1e5Deep", "deep.ac", ac3dGroups(100000),
                    "AC3D: objects and their kids nest more than 1000 levels deep at line 2004"},
        HostileCase{"ColladaCountZero", "zero.dae",
                    colladaTetrahedron("0", kTetrahedronValues, kTetrahedronAccessor),
                    "Collada: float_array 't-p-array' declares 0 values and holds 12"},
        HostileCase{"ColladaCountSmallerThanTheData", "short.dae",
                    colladaTetrahedron("3", kTetrahedronValues, kTetrahedronAccessor),
                    "Collada: float_array 't-p-array' declares 3 values and holds 12"},
        HostileCase{"ColladaEmptyArrayOfCountZero", "empty.dae",
                    colladaTetrahedron("0", "", kTetrahedronAccessor),
                    "the accessor of 't-p-array' reads 4 x 3 values from 0; its array holds 0"},
        HostileCase{"ColladaAccessorPastItsArray", "far.dae",
                    colladaTetrahedron("12", kTetrahedronValues, "count=\"400\" stride=\"3\""),
                    "the accessor of 't-p-array' reads 400 x 3 values from 0; its array holds 12"},
        HostileCase{"ColladaStridePastItsArray", "stride.dae",
                    colladaTetrahedron("12", kTetrahedronValues, "count=\"4\" stride=\"30\""),
                    "reads 4 x 30 values from 0; its array holds 12"},
        HostileCase{"ColladaOffsetPastItsArray", "offset.dae",
                    colladaTetrahedron("12", kTetrahedronValues,
                                       "count=\"4\" stride=\"3\" offset=\"1\""),
                    "reads 4 x 3 values from 1; its array holds 12"},
        HostileCase{"ColladaCountNotANumber", "junk.dae",
                    colladaTetrahedron("twelve", kTetrahedronValues, kTetrahedronAccessor),
                    "float_array 't-p-array' has no count that is a whole number"},
        HostileCase{"ColladaStrayByteAmongIndices", "stray.dae",
                    [] {
                      std::string text = colladaTetrahedron("12", kTetrahedronValues,
                                                            kTetrahedronAccessor);
                      return text.replace(text.find("<p>0 2 1"), 8, "<p>0 2x1");
                    }(),
                    "Collada: a <p> element holds byte 120 where indices belong"},
        HostileCase{"ColladaTriangleCountBeyondItsIndices", "many.dae",
                    colladaTetrahedronPrimitives("<triangles count=\"100000000\">", "", ""),
                    "Collada: a <triangles> element declares 100000000 primitives: 300000000 "
                    "vertices of 1 indices (its inputs' offsets), and its <p> holds 12 indices"},
        HostileCase{"ColladaTrianglesWithoutIndices", "bare.dae",
                    [] {
                      std::string text = colladaTetrahedronPrimitives("", "", "");
                      return text.erase(text.find("<p>"), text.find("</p>") + 4 - text.find("<p>"));
                    }(),
                    "and its <p> holds 0 indices"},
        HostileCase{"ColladaInputOffsetsBeyondItsIndices", "offsets.dae",
                    colladaTetrahedronPrimitives("", "<input semantic=\"NORMAL\" "
                                                     "source=\"#t-p\" offset=\"1\"/>", ""),
                    "12 vertices of 2 indices (its inputs' offsets), and its <p> holds 12"},
        HostileCase{"ColladaTwoIndexLists", "two.dae",
                    colladaTetrahedronPrimitives("", "", "<p>0 1 2</p>"),
                    "a <triangles> element has 2 index lists (<p>) where one belongs"},
        HostileCase{"ColladaPolylistShortOfItsCount", "polylist.dae",
                    polylist("<vcount>3 3</vcount>"),
                    "a <polylist> element declares 4 primitives and its <vcount> holds 2"},
        HostileCase{"ColladaPolylistVcountBeyondItsIndices", "vcount.dae",
                    polylist("<vcount>3 3 3 300000000</vcount>"),
                    "300000009 vertices of 1 indices (its inputs' offsets), and its <p> holds 12"},
        HostileCase{"ColladaPolygonsShortOfTheirLists", "polygons.dae",
                    [] {
                      std::string text = colladaTetrahedronPrimitives("<polygons count=\"4\">",
                                                                      "", "");
                      return text.replace(text.find("</triangles>"), 12, "</polygons>");
                    }(),
                    "a <polygons> element declares 4 primitives and holds 1 index lists (<p>)"},
        HostileCase{"DirectXShorterThanItsHeader", "short.x", "xof \x07", "cannot import"},
        HostileCase{"DirectXHeadInAnotherFormat", "short.3ds", "xof 03", "cannot import"},
        HostileCase{"ZippedCollada", "model.zae", std::string("PK\x03\x04", 4),
                    "zipped Collada is not read"},
        HostileCase{"PlyBinaryBytesInHeader", "junk.ply",
                    std::string("ply\nformat \x01\x02\xff\xfe 1.0\nend_header\n"),
                    "PLY: unknown format"}),
    [](const ::testing::TestParamInfo<HostileCase>& p) { return p.param.name; });

// Files nested as deep as is read come in (or fail for a reason of their own) on any caller's
// stack, here a thread's of 256 kB: the import runs on a stack of its own.
TEST(DeepFiles, AtTheBoundAreReadOnAnyCallersStack) {
  struct AtBound {
    const char* fileName;
    std::string content;
    bool hasTriangle;
  };
  const std::vector<AtBound> files = {{"deep.gltf", deepJson(1000), false},
                                      {"chain.gltf", gltfNodeChain(1000), true},
                                      {"deep.dae", colladaNodes(997), false},
                                      {"deep.x", xFrames(1000), false},
                                      {"deep.fbx", binaryFbxRecords(1000), false},
                                      {"deep.ac", ac3dGroups(1000), true}};
  apptest::TempDir dir;
  for (const AtBound& file : files) {
    const std::string path = dir / file.fileName;
    apptest::writeFile(path, file.content);
    struct Job {
      std::string path;
      ImportedMesh mesh;
      MStatus status;
    } job{path, {}, MStatus::kSuccess};
    pthread_attr_t attributes;
    ASSERT_EQ(::pthread_attr_init(&attributes), 0);
    ASSERT_EQ(::pthread_attr_setstacksize(&attributes, 256u << 10), 0);
    pthread_t thread{};
    ASSERT_EQ(::pthread_create(
                  &thread, &attributes,
                  [](void* argument) -> void* {
                    auto* j = static_cast<Job*>(argument);
                    j->status = importMesh(j->path, j->mesh);
                    return nullptr;
                  },
                  &job),
              0);
    ::pthread_attr_destroy(&attributes);
    ASSERT_EQ(::pthread_join(thread, nullptr), 0);
    const std::string message = job.status ? "" : job.status.errorString().str();
    EXPECT_EQ(message.find("nest more than"), std::string::npos)
        << file.fileName << ": " << message;
    if (file.hasTriangle) {
      EXPECT_TRUE(job.status) << file.fileName << ": " << message;
      EXPECT_EQ(job.mesh.triangles.size(), 1u) << file.fileName;
    }
  }
}

// The tetrahedron whose counts are right comes in whole.
TEST(ColladaCounts, ATrueFileIsRead) {
  apptest::TempDir dir;
  apptest::writeFile(dir / "t.dae",
                     colladaTetrahedron("12", kTetrahedronValues, kTetrahedronAccessor));
  ImportedMesh mesh;
  const MStatus status = importMesh(dir / "t.dae", mesh);
  ASSERT_TRUE(status) << status.errorString();
  EXPECT_EQ(mesh.vertices.size(), 4u);
  EXPECT_EQ(mesh.triangles.size(), 4u);
}

// glTF files Assimp would overread, block on or misname: refused before it opens them.
struct GltfCase {
  const char* name;
  std::string (*make)(const apptest::TempDir& dir);  // the file's bytes, with files beside it
  const char* reason;
};

void PrintTo(const GltfCase& c, std::ostream* os) { *os << c.name; }

class HostileGltf : public ::testing::TestWithParam<GltfCase> {};

// The triangle with its positions in an external buffer file named `uri`.
std::string gltfWithBufferUri(const std::string& uri, int byteLength) {
  const std::string text = gltfTriangle(1.0);
  return text.substr(0, text.find("\"buffers\":")) + "\"buffers\":[{\"byteLength\":" +
         std::to_string(byteLength) + ",\"uri\":\"" + uri + "\"}]}";
}

std::string glb(std::uint32_t declaredJsonLength) {
  const std::string json = gltfTriangle(1.0);
  std::string bytes = "glTF";
  appendBytes(bytes, std::uint32_t{2});
  appendBytes(bytes, static_cast<std::uint32_t>(20 + json.size()));
  appendBytes(bytes, declaredJsonLength);
  appendBytes(bytes, std::uint32_t{0x4E4F534A});
  return bytes + json;
}

TEST_P(HostileGltf, IsRefusedBeforeAssimpReadsIt) {
  apptest::TempDir dir;
  const std::string path = dir / "m.gltf";
  apptest::writeFile(path, GetParam().make(dir));
  ImportedMesh mesh;
  const MStatus status = importMesh(path, mesh);
  ASSERT_FALSE(status);
  EXPECT_NE(status.errorString().str().find(GetParam().reason), std::string::npos)
      << status.errorString();
  EXPECT_TRUE(mesh.vertices.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileGltf,
    ::testing::Values(
        GltfCase{"SparseAccessor",
                 [](const apptest::TempDir&) {
                   std::string text = gltfTriangle(1.0);
                   const std::string anchor = "\"type\":\"VEC3\",";
                   return text.insert(text.find(anchor) + anchor.size(),
                                      "\"sparse\":{\"count\":1000,\"indices\":{\"bufferView\":0,"
                                      "\"componentType\":5125},\"values\":{\"bufferView\":0}},");
                 },
                 "glTF: accessor 0 is sparse"},
        GltfCase{"BufferIsAFifo",
                 [](const apptest::TempDir& dir) {
                   EXPECT_EQ(::mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
                   return gltfWithBufferUri("pipe.bin", 36);
                 },
                 "glTF: buffer 0 names no regular file"},
        GltfCase{"BufferIsADeviceThroughALink",
                 [](const apptest::TempDir& dir) {
                   EXPECT_EQ(::symlink("/dev/zero", (dir / "zero.bin").c_str()), 0);
                   return gltfWithBufferUri("zero.bin", 36);
                 },
                 "glTF: buffer 0 names no regular file"},
        GltfCase{"BufferFileShorterThanDeclared",
                 [](const apptest::TempDir& dir) {
                   apptest::writeFile(dir / "short.bin", std::string(12, '\0'));
                   return gltfWithBufferUri("short.bin", 36);
                 },
                 "glTF: buffer 0 declares 36 bytes; its file has 12"},
        GltfCase{"IndexOneTooFar",
                 [](const apptest::TempDir&) { return gltfTriangle(1.0, {0, 1, 3}); },
                 "glTF: mesh 0 uses vertex 3 of 3"},
        GltfCase{"IndexTwoToThe31",
                 [](const apptest::TempDir&) { return gltfTriangle(1.0, {0, 2147483648u, 2}); },
                 "glTF: mesh 0 uses vertex 2147483648 of 3"},
        GltfCase{"AccessorPastItsView",
                 [](const apptest::TempDir&) {
                   return gltfTriangle(1.0, {0, 1, 2},
                                       "{\"buffer\":0,\"byteOffset\":36,\"byteLength\":8}");
                 },
                 "glTF: accessor 1's 3 elements reach past the end of buffer view 1"},
        GltfCase{"ViewPastItsBuffer",
                 [](const apptest::TempDir&) {
                   return gltfTriangle(1.0, {0, 1, 2},
                                       "{\"buffer\":0,\"byteOffset\":40,\"byteLength\":12}");
                 },
                 "glTF: buffer view 1 reaches past the end of its buffer"},
        // Assimp counts count - 2 faces of a strip or fan without looking: 2^32 - 2 of them.
        GltfCase{"FanWithoutPositions",
                 [](const apptest::TempDir&) {
                   std::string text = inMode(gltfTriangle(1.0), 6);
                   return text.replace(text.find("POSITION"), 8, "NORMAL");
                 },
                 "glTF: a primitive of mesh 0 of mode 6 needs at least 3 corners and has 0"},
        GltfCase{"StripOfTwoIndices",
                 [](const apptest::TempDir&) { return inMode(gltfTriangle(1.0, {0, 1}), 5); },
                 "of mode 5 needs at least 3 corners and has 2"},
        GltfCase{"LineStripOfOneIndex",
                 [](const apptest::TempDir&) { return inMode(gltfTriangle(1.0, {0}), 3); },
                 "of mode 3 needs at least 2 corners and has 1"},
        GltfCase{"NumberPastDouble",
                 [](const apptest::TempDir&) {
                   std::string text = gltfTriangle(1.0);
                   return text.replace(text.find("\"count\":3"), 9, "\"count\":4e33333");
                 },
                 "glTF: the JSON holds a number too large for a double"},
        GltfCase{"BrokenJson",
                 [](const apptest::TempDir&) { return std::string("{\"asset\":{\"version\" 2}}"); },
                 "glTF: the JSON is broken at byte 21"},
        GltfCase{"GlbHugeChunk", [](const apptest::TempDir&) { return glb(0xFFFFFFF0u); },
                 "declares 4294967280 bytes"},
        GltfCase{"GlbLongerThanTheFile",
                 [](const apptest::TempDir&) {
                   std::string bytes = glb(8);
                   const std::uint32_t huge = 4000000000u;
                   std::memcpy(bytes.data() + 8, &huge, 4);
                   return bytes;
                 },
                 "the GLB header declares 4000000000 bytes"}),
    [](const ::testing::TestParamInfo<GltfCase>& p) { return p.param.name; });

// The whole mesh comes in from an OFF file with comments, counts on the keyword line and a
// polygon of many corners, split into a fan.
TEST(OffImport, ReadsCommentsColoursAndPolygons) {
  apptest::TempDir dir;
  std::string text = "# made by hand\nCOFF 10 1 0 # counts here\n";
  for (int k = 0; k < 10; ++k)
    text += g17(std::cos(k * 0.6283185307179586)) + " " + g17(std::sin(k * 0.6283185307179586)) +
            " 0 1 0 0 1\n";
  text += "\n10 0 1 2 3 4 5 6 7 8 9 255 0 0\n";
  apptest::writeFile(dir / "poly.off", text);
  ImportedMesh mesh;
  const MStatus status = importMesh(dir / "poly.off", mesh);
  ASSERT_TRUE(status) << status.errorString();
  EXPECT_EQ(mesh.vertices.size(), 10u);
  EXPECT_EQ(mesh.triangles.size(), 8u);
}

// Paths that are no regular file are refused before anything is read, also through a link; a
// link to a regular file is read.
TEST(ImportPath, OnlyRegularFilesAreRead) {
  apptest::TempDir dir;
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero.obj").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/urandom", (dir / "random.stl").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe.ply").c_str(), 0600), 0);
  for (const char* name : {"zero.obj", "random.stl", "pipe.ply"}) {
    ImportedMesh mesh;
    const MStatus status = importMesh(dir / name, mesh);
    ASSERT_FALSE(status) << name;
    EXPECT_NE(status.errorString().str().find("not a regular file"), std::string::npos)
        << status.errorString();
  }
  ImportedMesh direct;
  ASSERT_FALSE(importMesh("/dev/zero", direct));

  apptest::writeFile(dir / "tri.obj", objTriangle(1.0));
  ASSERT_EQ(::symlink((dir / "tri.obj").c_str(), (dir / "link.obj").c_str()), 0);
  ImportedMesh linked;
  const MStatus status = importMesh(dir / "link.obj", linked);
  ASSERT_TRUE(status) << status.errorString();
  EXPECT_EQ(linked.triangles.size(), 1u);
}

// A path swapped, again and again, between a regular file and a FIFO (each rename atomic) while
// it is imported: every import ends, with the mesh or "not a regular file". An import that
// opened the FIFO by its name after checking the path would block until a writer came; here
// the writer comes only after the imports had their time, and its arrival is the failure.
TEST(ImportPath, APathSwappedBetweenAFileAndAFifoNeverBlocks) {
  apptest::TempDir dir;
  const std::string path = dir / "mesh.off";
  const std::string regular = dir / "regular", fifo = dir / "fifo", next = dir / "next";
  apptest::writeFile(regular, offTriangle(1.0));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::link(regular.c_str(), path.c_str()), 0);

  std::atomic<bool> importing{true};
  std::thread swapper([&] {
    for (std::size_t i = 0; importing; ++i) {
      ::unlink(next.c_str());
      if (::link(i % 2 ? fifo.c_str() : regular.c_str(), next.c_str()) == 0)
        ::rename(next.c_str(), path.c_str());
    }
  });
  constexpr int kImports = 2000;
  std::atomic<int> done{0}, meshes{0}, refused{0};
  std::thread importer([&] {
    for (int i = 0; i < kImports; ++i) {
      ImportedMesh mesh;
      const MStatus status = importMesh(path, mesh);
      if (status) {
        meshes += mesh.triangles.size() == 1;
      } else {
        refused += status.errorString().str().find("not a regular file") != std::string::npos;
      }
      ++done;
    }
  });
  // Progress, not speed: the imports take milliseconds; one that blocks never ends.
  auto progressed = std::chrono::steady_clock::now();
  for (int last = 0; done < kImports;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto now = std::chrono::steady_clock::now();
    if (done != last) {
      last = done;
      progressed = now;
    } else if (now - progressed > std::chrono::seconds(5)) {
      break;
    }
  }
  importing = false;
  swapper.join();
  const int finished = done;
  const bool blocked = finished < kImports;
  if (blocked) {
    // Unblock it: a writer opens the FIFO and closes it, which the read sees as its end.
    for (int i = 0; done < kImports && i < 100; ++i) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  importer.join();
  EXPECT_FALSE(blocked) << "an import blocked on the FIFO after " << finished << " of "
                        << kImports;
  EXPECT_EQ(meshes + refused, kImports);
  EXPECT_GT(meshes, 0);
  EXPECT_GT(refused, 0);
}

// ----------------------------------------------------------------------------------------------
// The fuzz targets' files, replayed in every build: the seed corpus (tests/fuzz/corpus/<reader>/,
// small valid files) must import as the closed unit cube; every input a fuzz run failed on
// (tests/fuzz/regressions/<reader>/) is imported as that reader's format and must give an
// error or a valid mesh, and never crash (the sanitizer build sees overreads and leaks).

std::vector<std::filesystem::path> filesUnder(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(FuzzFiles, SeedsImportAsTheCubeAndRegressionsFailCleanly) {
  const std::filesystem::path fuzz = MESHFILL_SOURCE_DIR "/tests/fuzz";
  const auto seeds = filesUnder(fuzz / "corpus");
  ASSERT_GE(seeds.size(), 5u);  // one reader at least each
  for (const auto& seed : seeds) {
    // Not mesh files: the pre-read checks' target takes a byte that picks the file name before
    // the bytes; the points reader's seeds are query points (QueryTest.cpp).
    const auto corpus = seed.parent_path().filename();
    if (corpus == "checks" || corpus == "points") continue;
    ImportedMesh mesh;
    const MStatus status = importMesh(seed.string(), mesh);
    ASSERT_TRUE(status) << status.errorString();
    EXPECT_EQ(mesh.vertices.size(), 8u) << seed;
    EXPECT_EQ(mesh.triangles.size(), 12u) << seed;
  }

  apptest::TempDir dir;
  const auto regressions = filesUnder(fuzz / "regressions");
  ASSERT_FALSE(regressions.empty());
  for (const auto& input : regressions) {
    // As the fuzz target saw it: a file with its reader's extension.
    const std::string path = dir / ("input." + input.parent_path().filename().string());
    apptest::writeFile(path, apptest::readFile(input.string()));
    ImportedMesh mesh;
    const MStatus status = importMesh(path, mesh);
    if (!status) {
      EXPECT_EQ(status.errorString().str().find('\n'), std::string::npos) << input;
      continue;
    }
    for (const auto& t : mesh.triangles)
      for (int v : t) ASSERT_TRUE(v >= 0 && static_cast<std::size_t>(v) < mesh.vertices.size());
  }
}

// ----------------------------------------------------------------------------------------------
// The memory check's cgroup limit, on either version's files (made here as the kernel shows
// them: one number and a line end, or "max").

struct CgroupCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> files;  // relative path, contents
  std::optional<std::uint64_t> left;
};

void PrintTo(const CgroupCase& c, std::ostream* os) { *os << c.name; }

class CgroupLimit : public ::testing::TestWithParam<CgroupCase> {};

TEST_P(CgroupLimit, IsReadFromVersionTwoOrOne) {
  apptest::TempDir dir;
  ASSERT_EQ(::mkdir((dir / "memory").c_str(), 0755), 0);
  for (const auto& [name, contents] : GetParam().files) apptest::writeFile(dir / name, contents);
  EXPECT_EQ(meshfill::cgroupMemoryLeft(dir.path()), GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CgroupLimit,
    ::testing::Values(
        CgroupCase{"VersionTwo",
                   {{"memory.max", "1073741824\n"}, {"memory.current", "73741824\n"}},
                   1000000000},
        CgroupCase{"VersionTwoUnlimited", {{"memory.max", "max\n"}, {"memory.current", "5\n"}},
                   std::nullopt},
        CgroupCase{"VersionOne",
                   {{"memory/memory.limit_in_bytes", "536870912\n"},
                    {"memory/memory.usage_in_bytes", "36870912\n"}},
                   500000000},
        CgroupCase{"VersionOneUnlimited",
                   {{"memory/memory.limit_in_bytes", "9223372036854771712\n"},
                    {"memory/memory.usage_in_bytes", "36870912\n"}},
                   std::nullopt},
        CgroupCase{"VersionOneOverItsLimit",
                   {{"memory/memory.limit_in_bytes", "4096\n"},
                    {"memory/memory.usage_in_bytes", "8192\n"}},
                   0},
        CgroupCase{"VersionTwoBeforeOne",
                   {{"memory.max", "2000\n"}, {"memory.current", "1000\n"},
                    {"memory/memory.limit_in_bytes", "4096\n"},
                    {"memory/memory.usage_in_bytes", "8192\n"}},
                   1000},
        CgroupCase{"Neither", {}, std::nullopt}),
    [](const ::testing::TestParamInfo<CgroupCase>& p) { return p.param.name; });

// ----------------------------------------------------------------------------------------------
// The program under an address-space limit, and refusing what it cannot carry

const std::string kProgram = MESHFILL_BIN_DIR "/meshfill";
const std::string kKnot = MESHFILL_SOURCE_DIR "/examples/knot.obj";
constexpr std::uint64_t kTightAddressSpace = 800'000'000;

class Starved : public ::testing::Test {
protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory: no program of this build "
                    "starts under an address-space limit";
#endif
  }
  apptest::TempDir dir;
};

// 30 million points need about 2 GB: the allocation that fails inside the filler's compute is
// a failed evaluation, one line, exit 1, and no points file.
TEST_F(Starved, RayThatCannotGetMemoryFailsInOneLine) {
  const apptest::ProgramRun r = apptest::runProgram(
      kProgram, {"ray", kKnot, "-n", "30000000", "-o", "p.ply"}, dir.path(), {},
      kTightAddressSpace);
  EXPECT_EQ(r.exitCode, 1) << r;
  ASSERT_EQ(r.errLines().size(), 1u) << r;
  EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r;
  EXPECT_TRUE(dir.entries().empty()) << r;
}

// The OpenGL driver would crash compiling a shader: with too little address space left there
// is no context, and the voxel list comes from the CPU.
TEST_F(Starved, VoxelWithoutRoomForTheDriverRunsOnTheCpu) {
  const apptest::ProgramRun r = apptest::runProgram(
      kProgram, {"voxel", kKnot, "-r", "16", "-n", "1000", "-o", "p.ply", "--stats"}, dir.path(),
      {}, kTightAddressSpace);
  EXPECT_EQ(r.exitCode, 0) << r;
  EXPECT_NE(r.err.find("no OpenGL context (the address-space limit leaves"), std::string::npos)
      << r;
  EXPECT_NE(r.out.find("voxelizer: CPU"), std::string::npos) << r;
  EXPECT_GE(apptest::readPoints(dir / "p.ply").size(), 1000u);
}

// Far coordinates stop every command at import, before any ray is cast.
TEST(FarCoordinates, StopEveryCommandInOneLine) {
  apptest::TempDir dir;
  apptest::writeFile(dir / "far.obj", objTriangle(2e18));
  for (const char* command : {"info", "ray", "voxel"}) {
    const apptest::ProgramRun r = apptest::runProgram(kProgram, {command, "far.obj"}, dir.path(),
                                                      {"MESHFILL_NO_GL=1"});
    EXPECT_EQ(r.exitCode, 1) << command << ": " << r;
    ASSERT_EQ(r.errLines().size(), 1u) << command << ": " << r;
    EXPECT_NE(r.err.find("coordinates must lie within"), std::string::npos) << r;
  }
}

// The far small cube and a unit sphere at 10^5, filled through the program from OBJ: every
// point inside (read in single precision, half the cube's points fell outside it).
TEST(ExactCoordinates, FarMeshesFilledFromObjKeepEveryPointInside) {
  struct Far {
    const char* name;
    testmesh::TriMesh mesh;
  };
  const std::vector<Far> meshes = {
      {"cube", testmesh::box(MPoint(1e6, 1e6, 1e6), MPoint(1e6 + 0.1, 1e6 + 0.1, 1e6 + 0.1))},
      {"sphere", testmesh::sphere(MPoint(1e5, -1e5, 1e5), 1.0, 16, 32)}};
  apptest::TempDir dir;
  for (const Far& far : meshes) {
    const std::string file = std::string(far.name) + ".obj";
    apptest::writeFile(dir / file, apptest::objText(far.mesh));
    const apptest::ProgramRun r = apptest::runProgram(
        kProgram, {"uniform", file, "-n", "2000", "--seed", "5", "-o", "p.ply", "--quiet"},
        dir.path());
    ASSERT_EQ(r.exitCode, 0) << far.name << ": " << r;
    const auto points = apptest::readPoints(dir / "p.ply");
    ASSERT_EQ(points.size(), 2000u) << far.name;
    const testmesh::ExactInside exact(far.mesh);
    std::size_t outside = 0;
    for (const auto& p : points) outside += !exact.inside(MPoint(p[0], p[1], p[2]));
    EXPECT_EQ(outside, 0u) << far.name;
  }
}

// The program on a deeply nested file, or a Collada file whose counts lie: one line, exit 1.
TEST(DeepFiles, StopTheProgramInOneLine) {
  apptest::TempDir dir;
  apptest::writeFile(dir / "deep.gltf.gz", apptest::gzip(deepJson(200000)));
  apptest::writeFile(dir / "zero.dae",
                     colladaTetrahedron("0", kTetrahedronValues, kTetrahedronAccessor));
  for (const char* file : {"deep.gltf.gz", "zero.dae"}) {
    for (const char* command : {"info", "uniform"}) {
      const apptest::ProgramRun r = apptest::runProgram(kProgram, {command, file}, dir.path());
      EXPECT_EQ(r.exitCode, 1) << command << " " << file << ": " << r;
      EXPECT_EQ(r.errLines().size(), 1u) << command << " " << file << ": " << r;
      EXPECT_NE(r.err.find(std::string("cannot import '") + file + "'"), std::string::npos) << r;
    }
  }
}

// A file that names another (an OBJ's material library) reaches only regular files: one that
// names a FIFO, which would block the import for good, or a device is passed over, and the
// mesh comes in.
TEST(NamedFiles, AMaterialLibraryThatIsNoRegularFileIsPassedOver) {
  apptest::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "materials.mtl").c_str(), 0644), 0);
  for (const std::string& library : {std::string("materials.mtl"), std::string("/dev/zero")}) {
    const std::string path = dir / "named.obj";
    apptest::writeFile(path, "mtllib " + library + "\n" + objTriangle(1.0));
    ImportedMesh mesh;
    const MStatus status = importMesh(path, mesh);
    ASSERT_TRUE(status) << library << ": " << status.errorString();
    EXPECT_EQ(mesh.triangles.size(), 1u) << library;
  }
}

// ----------------------------------------------------------------------------------------------
// The Python module imported after other native extensions

// The package in the build tree, beside the program's directory; empty without it.
std::string pythonPackageRoot() {
  const std::filesystem::path lib = std::filesystem::path(MESHFILL_BIN_DIR) / ".." / "lib";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(lib, error)) {
    if (!entry.path().filename().string().starts_with("python")) continue;
    for (const char* packages : {"dist-packages", "site-packages"}) {
      const auto root = entry.path() / packages;
      if (std::filesystem::exists(root / "meshfill" / "__init__.py")) return root.string();
    }
  }
  return "";
}

// Heavy native extensions (a 3D library's, a volume library's) loaded first fill the static
// TLS room that libraries opened late share; the module and the libraries it opens must not
// need any of it. Here copies of a library with an initial-exec TLS block are loaded until one
// is refused, and then the module is imported and used.
TEST(PythonModule, ImportsAfterTheStaticTlsRoomIsFull) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the interpreter needs the sanitizer runtime preloaded (the Python tests do it)";
#endif
  const std::string root = pythonPackageRoot();
  if (root.empty()) GTEST_SKIP() << "the Python module is not built";
  apptest::TempDir dir;
  apptest::writeFile(dir / "cube.obj", apptest::objText(testmesh::box(MPoint(0, 0, 0),
                                                                      MPoint(1, 1, 1))));
  const std::string script =
      "import ctypes, sys\n"
      "for copy in range(1, 17):\n"
      "    try:\n"
      "        ctypes.CDLL('" MESHFILL_FIXTURE_DIR "/staticTls%d.so' % copy)\n"
      "    except OSError as error:\n"
      "        if 'static TLS' not in str(error): sys.exit(str(error))\n"
      "        break\n"
      "else:\n"
      "    sys.exit('the static TLS room did not fill')\n"
      "import meshfill\n"
      "print(meshfill.info('cube.obj')['triangles'])\n";
  const apptest::ProgramRun r = apptest::runProgram(MESHFILL_NUMPY_PYTHON, {"-c", script},
                                                    dir.path(), {"PYTHONPATH=" + root});
  EXPECT_EQ(r.exitCode, 0) << r;
  EXPECT_EQ(r.out, "12\n") << r;
}

// ----------------------------------------------------------------------------------------------
// Gzipped meshes through the program

// Each command reads a gzipped mesh as the mesh itself: the same points for the same seed,
// and the same report but for its name.
TEST(GzippedMesh, EveryCommandReadsItAsTheUnpackedFile) {
  apptest::TempDir dir;
  const std::string knot = apptest::readFile(kKnot);
  apptest::writeFile(dir / "knot.obj", knot);
  apptest::writeFile(dir / "knot.obj.gz", apptest::gzip(knot));
  for (const char* command : {"ray", "voxel", "uniform"}) {
    std::string points[2];
    for (int gzipped = 0; gzipped < 2; ++gzipped) {
      const std::string mesh = gzipped ? "knot.obj.gz" : "knot.obj";
      const apptest::ProgramRun r = apptest::runProgram(
          kProgram, {command, mesh, "-n", "300", "--seed", "11", "-o", "p.ply", "--quiet"},
          dir.path(), {"MESHFILL_NO_GL=1"});
      ASSERT_EQ(r.exitCode, 0) << command << ": " << r;
      points[gzipped] = apptest::readFile(dir / "p.ply");
    }
    EXPECT_FALSE(points[0].empty()) << command;
    EXPECT_EQ(points[0], points[1]) << command;
  }
  std::string reports[2];
  for (int gzipped = 0; gzipped < 2; ++gzipped) {
    const apptest::ProgramRun r = apptest::runProgram(
        kProgram, {"info", gzipped ? "knot.obj.gz" : "knot.obj"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r;
    reports[gzipped] = r.out.substr(r.out.find('\n'));  // past "mesh: <name>"
  }
  EXPECT_EQ(reports[0], reports[1]);
}

// A broken gzipped mesh stops every command at import: one line naming the file as given,
// exit 1, nothing written.
struct BadGzipCase {
  const char* name;
  std::string (*make)(const std::string& mesh);
  const char* reason;
};

void PrintTo(const BadGzipCase& c, std::ostream* os) { *os << c.name; }

class BadGzip : public ::testing::TestWithParam<BadGzipCase> {};

TEST_P(BadGzip, StopsEveryCommandInOneLine) {
  apptest::TempDir dir;
  const std::string mesh = apptest::objText(testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, 1)));
  apptest::writeFile(dir / "bad.obj.gz", GetParam().make(mesh));
  for (const char* command : {"info", "ray", "voxel", "uniform"}) {
    std::vector<std::string> args = {command, "bad.obj.gz"};
    if (std::string_view(command) != "info") args.insert(args.end(), {"-o", "p.ply"});
    const apptest::ProgramRun r =
        apptest::runProgram(kProgram, args, dir.path(), {"MESHFILL_NO_GL=1"});
    EXPECT_EQ(r.exitCode, 1) << command << ": " << r;
    ASSERT_EQ(r.errLines().size(), 1u) << command << ": " << r;
    EXPECT_TRUE(r.err.starts_with("meshfill: cannot import 'bad.obj.gz': ")) << r;
    EXPECT_NE(r.err.find(GetParam().reason), std::string::npos) << command << ": " << r;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"bad.obj.gz"}) << command;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadGzip,
    ::testing::Values(
        BadGzipCase{"NotGzip", [](const std::string& mesh) { return mesh; },
                    "named .gz but not gzip data"},
        BadGzipCase{"CutShort",
                    [](const std::string& mesh) {
                      const std::string packed = apptest::gzip(mesh);
                      return packed.substr(0, packed.size() - 5);
                    },
                    "cut short"},
        BadGzipCase{"Corrupt",
                    [](const std::string& mesh) {
                      std::string packed = apptest::gzip(mesh);
                      packed[packed.size() - 6] ^= 0x55;  // the CRC of the unpacked bytes
                      return packed;
                    },
                    "corrupt gzip data"}),
    [](const ::testing::TestParamInfo<BadGzipCase>& p) { return p.param.name; });

// A gzip bomb: a few hundred kilobytes of members that would unpack to 256 MiB, under an
// address space of 800 MB (so a cap of 200 MB). Refused in one line with the numbers, before
// the unpacked bytes can take the memory.
TEST_F(Starved, GzipBombIsRefusedAtTheCap) {
  const std::string member = apptest::gzip(std::string(16u << 20, '\0'));
  std::string bomb;
  for (int m = 0; m < 16; ++m) bomb += member;
  apptest::writeFile(dir / "bomb.stl.gz", bomb);
  for (const char* command : {"info", "ray"}) {
    std::vector<std::string> args = {command, "bomb.stl.gz"};
    if (std::string_view(command) != "info") args.insert(args.end(), {"-o", "p.ply"});
    const apptest::ProgramRun r =
        apptest::runProgram(kProgram, args, dir.path(), {}, kTightAddressSpace);
    EXPECT_EQ(r.exitCode, 1) << command << ": " << r;
    ASSERT_EQ(r.errLines().size(), 1u) << command << ": " << r;
    EXPECT_NE(r.err.find("cannot import 'bomb.stl.gz': it unpacks to more than 200000000 bytes"),
              std::string::npos)
        << r;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"bomb.stl.gz"}) << command;
  }
}

}  // namespace
