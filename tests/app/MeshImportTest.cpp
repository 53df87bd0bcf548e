// Mesh import: the unit cube in every format the program promises, written here byte by byte,
// must come in as the same 8 vertices and 12 outward-wound triangles; bad files give one-line
// errors; truncated files never crash the reader.

#include "AppTestFiles.h"
#include "MeshImport.h"
#include "io/Gzip.h"
#include "io/ObjReader.h"
#include "io/StlReader.h"
#include "TestMeshes.h"
#include "Topology.h"

#include <gtest/gtest.h>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <vector>

namespace {

using meshfill::ImportedMesh;
using meshfill::importMesh;

//       6-------7
//      /|      /|     corner k of the unit cube: x from bit 0, y from bit 1, z from bit 2
//     4-------5 |
//     | 2-----|-3     z up, y into the page
//     |/      |/
//     0-------1
constexpr double kCorner[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0},
                                  {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
// The faces, counter-clockwise seen from outside: -z, +z, -y, +y, -x, +x.
constexpr int kQuad[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};

// Cuts quad `face` along the diagonal from its first to its third corner, as a fan does, and keeps
// the quad's winding in both halves. Face 0 is {0, 2, 3, 1}: half 0 gives 0 2 3 and half 1 gives 0
// 3 1, so the diagonal runs 3 to 0 in one and 0 to 3 in the other, as a consistently oriented
// surface needs. A `half` other than 0 gives the second triangle.
std::array<int, 3> quadTriangle(int face, int half) {
  const int* q = kQuad[face];
  return half == 0 ? std::array<int, 3>{q[0], q[1], q[2]} : std::array<int, 3>{q[0], q[2], q[3]};
}

// The outward unit normal of a face, in the order of kQuad: the two tables must be changed
// together. Face 3 is {2, 6, 7, 3}, the corners with y = 1, and its row here is (0, 1, 0).
std::array<float, 3> faceNormal(int face) {
  static constexpr float kNormal[6][3] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0},
                                          {0, 1, 0},  {-1, 0, 0}, {1, 0, 0}};
  return {kNormal[face][0], kNormal[face][1], kNormal[face][2]};
}

// Writes the value's own bytes, so the type of the argument is the width in the file. Callers cast
// for that reason: a kCorner coordinate is a double and would fill 8 bytes where a float field has
// 4. T must be trivially copyable.
template <typename T>
void appendBytes(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));  // the test machine is little-endian
  out.append(bytes, sizeof(T));
}

// OBJ with quads, in two objects that share the vertex list: Assimp gives each object its own
// vertices, so only joining across meshes closes the cube.
std::string objCube() {
  std::string text = "# unit cube\n";
  for (const auto& c : kCorner)
    text += "v " + std::to_string(c[0]) + " " + std::to_string(c[1]) + " " +
            std::to_string(c[2]) + "\n";
  // The two `o` lines put faces 0 to 2 in one object and faces 3 to 5 in the other. Neither half
  // is closed by itself, so a reader that keeps the halves apart leaves open edges where they
  // meet.
  for (int f = 0; f < 6; ++f) {
    if (f == 0) text += "o bottom_half\n";
    if (f == 3) text += "o top_half\n";
    text += "f";
    // OBJ counts vertices from 1, so face 0, {0, 2, 3, 1}, is written as "f 1 3 4 2".
    for (int k : kQuad[f]) text.append(" ").append(std::to_string(k + 1));
    text += "\n";
  }
  return text;
}

// ASCII PLY with per-vertex normals, which must not keep vertices apart.
std::string plyAsciiCube() {
  std::string text =
      "ply\nformat ascii 1.0\nelement vertex 8\nproperty float x\nproperty float y\n"
      "property float z\nproperty float nx\nproperty float ny\nproperty float nz\n"
      "element face 6\nproperty list uchar int vertex_indices\nend_header\n";
  // Six numbers a line, in the order of the header's properties: the position, then its offset
  // from the cube's centre as the normal. Corner 0 gets -0.5 -0.5 -0.5 and corner 7 gets 0.5 0.5
  // 0.5, so no two vertices share a normal; the normals are not of unit length.
  for (const auto& c : kCorner) {
    text += std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]);
    // Appended rather than prefixed: GCC 12 at -O3 warns (falsely) of an overlapping copy in
    // " " + string.
    for (double n : {c[0] - 0.5, c[1] - 0.5, c[2] - 0.5})
      text.append(" ").append(std::to_string(n));
    text += "\n";
  }
  for (const auto& q : kQuad)
    text += "4 " + std::to_string(q[0]) + " " + std::to_string(q[1]) + " " +
            std::to_string(q[2]) + " " + std::to_string(q[3]) + "\n";
  return text;
}

// The one PLY cube here that is stored as triangles already. After the header come 8 vertices of
// 12 bytes and 12 faces of 13 bytes (a count byte and three 4-byte indices), 252 bytes in all.
// Nothing separates the records, so the types written below must match the header's exactly.
std::string plyBinaryCube() {
  std::string bytes =
      "ply\nformat binary_little_endian 1.0\nelement vertex 8\nproperty float x\n"
      "property float y\nproperty float z\nelement face 12\n"
      "property list uchar int vertex_indices\nend_header\n";
  for (const auto& c : kCorner)
    for (double x : c) appendBytes(bytes, static_cast<float>(x));
  for (int f = 0; f < 6; ++f) {
    for (int half = 0; half < 2; ++half) {
      // The list's length is a `uchar` in the header: a plain 3 would be an int and write four
      // bytes, which would shift the rest of the file.
      appendBytes(bytes, std::uint8_t{3});
      for (int v : quadTriangle(f, half)) appendBytes(bytes, static_cast<std::int32_t>(v));
    }
  }
  return bytes;
}

// Reverses the bytes the host holds, so the result is big-endian on a little-endian machine, the
// same assumption appendBytes makes. The uint16 value 1 lies in memory as 01 00 and is written as
// 00 01.
template <typename T>
void appendBigEndian(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  // The test reads `i` before the decrement, so the body runs from sizeof(T) - 1 down to 0 and the
  // unsigned index does not wrap inside the loop.
  for (std::size_t i = sizeof(T); i-- > 0;) out += bytes[i];
}

// Big-endian PLY with double coordinates, properties and an element the reader must step
// over, and quads with 16-bit indices.
std::string plyBigEndianCube() {
  std::string bytes =
      "ply\nformat binary_big_endian 1.0\ncomment made by hand\nelement vertex 8\n"
      "property uchar red\nproperty double x\nproperty double y\nproperty double z\n"
      "property float confidence\nelement edge 2\nproperty int vertex1\nproperty int vertex2\n"
      "element face 6\nproperty list uint8 uint16 vertex_indices\nproperty short flags\n"
      "end_header\n";
  // A record of 29 bytes: one for red, three doubles, and a float for confidence. The position
  // starts at byte 1 and the next record 4 bytes after it ends, so a reader that gets the size of
  // either extra property wrong finds garbage coordinates from the second vertex at the latest.
  for (const auto& c : kCorner) {
    appendBigEndian(bytes, std::uint8_t{200});
    for (double x : c) appendBigEndian(bytes, x);
    appendBigEndian(bytes, 0.5f);
  }
  // The two edge records, 0-1 and 1-2. They are 16 bytes between the vertices and the faces; a
  // reader must work out that size from the header to find where the faces begin.
  for (std::int32_t v : {0, 1, 1, 2}) appendBigEndian(bytes, v);
  for (const auto& q : kQuad) {
    appendBigEndian(bytes, std::uint8_t{4});
    for (int v : q) appendBigEndian(bytes, static_cast<std::uint16_t>(v));
    // The `flags` property that follows the list in each face record. Left unread, its two bytes
    // would be taken for the start of the next face, whose count would then be 255.
    appendBigEndian(bytes, std::int16_t{-1});
  }
  return bytes;
}

// ASCII PLY with Windows line ends, the other name of the index list, and one line-segment
// face that must be dropped.
std::string plyAsciiCrlfCube() {
  // The header's 7 faces are the six quads and the segment appended at the end.
  std::string text =
      "ply\r\nformat ascii 1.0\r\nelement vertex 8\r\nproperty float x\r\n"
      "property float y\r\nproperty float z\r\nelement face 7\r\n"
      "property list uchar int vertex_index\r\nend_header\r\n";
  for (const auto& c : kCorner)
    text += std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) +
            "\r\n";
  for (const auto& q : kQuad)
    text += "4 " + std::to_string(q[0]) + " " + std::to_string(q[1]) + " " +
            std::to_string(q[2]) + " " + std::to_string(q[3]) + "\r\n";
  // A face of two corners, 0 and 7. It yields no triangle, and the test expects droppedTriangles
  // to stay 0, so it does not count as a triangle that collapsed.
  return text + "2 0 7\r\n";
}

// Binary STL: every triangle carries its own three vertices (36 in all).
std::string stlBinaryCube() {
  // The file is an 84-byte head (80 of text and a 4-byte facet count) and 12 facets of 50 bytes,
  // 684 bytes in all.
  std::string bytes(80, '\0');
  // Copies the 16 letters without their terminating zero; the remaining 64 bytes keep the zeros of
  // the constructor.
  std::memcpy(bytes.data(), "binary unit cube", 16);  // must not start with "solid"
  appendBytes(bytes, std::uint32_t{12});
  for (int f = 0; f < 6; ++f) {
    for (int half = 0; half < 2; ++half) {
      for (float n : faceNormal(f)) appendBytes(bytes, n);
      for (int v : quadTriangle(f, half))
        for (double x : kCorner[v]) appendBytes(bytes, static_cast<float>(x));
      // The two-byte attribute field that ends a facet: 12 bytes of normal, 36 of corners and
      // these 2 make 50. Without it the second facet would be read from the wrong offset.
      appendBytes(bytes, std::uint16_t{0});
    }
  }
  return bytes;
}

// The text form of the same 12 facets as stlBinaryCube, again with three vertices of their own.
// std::to_string writes six decimals, which holds the coordinates 0 and 1 exactly.
std::string stlAsciiCube() {
  std::string text = "solid cube\n";
  for (int f = 0; f < 6; ++f) {
    for (int half = 0; half < 2; ++half) {
      const auto n = faceNormal(f);
      text += "facet normal " + std::to_string(n[0]) + " " + std::to_string(n[1]) + " " +
              std::to_string(n[2]) + "\nouter loop\n";
      for (int v : quadTriangle(f, half))
        text += "vertex " + std::to_string(kCorner[v][0]) + " " +
                std::to_string(kCorner[v][1]) + " " + std::to_string(kCorner[v][2]) + "\n";
      text += "endloop\nendfacet\n";
    }
  }
  return text + "endsolid cube\n";
}

// The second line declares 8 vertices, 6 faces and 12 edges. Unlike OBJ, OFF counts vertices from
// 0, so kQuad is written as it stands.
std::string offCube() {
  std::string text = "OFF\n8 6 12\n";
  for (const auto& c : kCorner)
    text += std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) +
            "\n";
  for (const auto& q : kQuad)
    text += "4 " + std::to_string(q[0]) + " " + std::to_string(q[1]) + " " +
            std::to_string(q[2]) + " " + std::to_string(q[3]) + "\n";
  return text;
}


// glTF 2.0 with an embedded buffer: two meshes of three faces each, four vertices per face
// with face normals. The second mesh is stored 5 units along -x and its node moves it back, so
// the cube closes only with node transforms applied and vertices joined across meshes.
std::string gltfCube() {
  // One buffer holds both parts, one after the other. A part is 144 bytes of positions (12
  // vertices of three floats), 144 of normals and 36 of indices, 324 in all. That is a multiple of
  // 4, so the floats of the second part start aligned too, and the whole comes to 648 bytes.
  std::string buffer;
  std::string accessors, views, meshes;
  // Numbers the accessors and the buffer views alike, since one view is written for each accessor
  // in the same order: 0, 1 and 2 belong to the first part, 3, 4 and 5 to the second.
  int accessor = 0;
  for (int part = 0; part < 2; ++part) {
    // Only the stored x of the second part is moved; the translation of node 1, written at the
    // end, must be the opposite of this number or the halves do not meet.
    const double shift = part == 1 ? -5.0 : 0.0;
    const std::size_t positionsAt = buffer.size();
    for (int f = 3 * part; f < 3 * part + 3; ++f)
      for (int k : kQuad[f]) {
        appendBytes(buffer, static_cast<float>(kCorner[k][0] + shift));
        appendBytes(buffer, static_cast<float>(kCorner[k][1]));
        appendBytes(buffer, static_cast<float>(kCorner[k][2]));
      }
    const std::size_t normalsAt = buffer.size();
    // The normals repeat the face's normal for its four vertices, in the order in which the
    // positions were written. A corner of the cube that lies on three faces is therefore stored
    // three times, with three different normals: 24 stored vertices for 8 corners.
    for (int f = 3 * part; f < 3 * part + 3; ++f)
      for (int k = 0; k < 4; ++k)
        for (float n : faceNormal(f)) appendBytes(buffer, n);
    const std::size_t indicesAt = buffer.size();
    // Indices count within the part, not within the buffer: face f owns vertices 4f to 4f + 3, so
    // the third face gives 8 9 10 and 8 10 11. The second part starts again from 0, because its
    // indices refer to its own position accessor.
    for (int f = 0; f < 3; ++f)
      for (int v : {0, 1, 2, 0, 2, 3}) appendBytes(buffer, static_cast<std::uint16_t>(4 * f + v));

    // The x range of the positions as stored, before the node moves them: 0 to 1 for the first
    // part and -5 to -4 for the second. glTF requires min and max on the position accessor, and
    // they must describe the stored values.
    const std::string lo = std::to_string(shift), hi = std::to_string(shift + 1.0);
    // Appends one buffer view. The comma goes in front of every entry but the first, since JSON
    // allows none after the last.
    const auto view = [&](std::size_t at, std::size_t length) {
      if (!views.empty()) views += ",";
      views += "{\"buffer\":0,\"byteOffset\":" + std::to_string(at) +
               ",\"byteLength\":" + std::to_string(length) + "}";
    };
    // The lengths are differences of the marks taken while writing, so they follow the data if the
    // number of faces changes. The counts of 12 and 18 in the accessors below are written out and
    // do not.
    view(positionsAt, normalsAt - positionsAt);
    view(normalsAt, indicesAt - normalsAt);
    view(indicesAt, buffer.size() - indicesAt);
    if (!accessors.empty()) accessors += ",";
    accessors += "{\"bufferView\":" + std::to_string(accessor) +
                 ",\"componentType\":5126,\"count\":12,\"type\":\"VEC3\",\"min\":[" + lo +
                 ",0,0],\"max\":[" + hi + ",1,1]},";
    accessors += "{\"bufferView\":" + std::to_string(accessor + 1) +
                 ",\"componentType\":5126,\"count\":12,\"type\":\"VEC3\"},";
    accessors += "{\"bufferView\":" + std::to_string(accessor + 2) +
                 ",\"componentType\":5123,\"count\":18,\"type\":\"SCALAR\"}";
    if (!meshes.empty()) meshes += ",";
    meshes += "{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(accessor) +
              ",\"NORMAL\":" + std::to_string(accessor + 1) +
              "},\"indices\":" + std::to_string(accessor + 2) + ",\"mode\":4}]}";
    accessor += 3;
  }
  while (buffer.size() % 4) buffer += '\0';
  // The scene lists both nodes; a node left out of it would not be part of the cube. `byteLength`
  // is the size of the buffer before base64, which makes the text about a third longer.
  return "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0,1]}],"
         "\"nodes\":[{\"mesh\":0},{\"mesh\":1,\"translation\":[5,0,0]}],"
         "\"meshes\":[" + meshes + "],\"accessors\":[" + accessors + "],\"bufferViews\":[" +
         views + "],\"buffers\":[{\"byteLength\":" + std::to_string(buffer.size()) +
         ",\"uri\":\"data:application/octet-stream;base64," + apptest::base64(buffer) + "\"}]}";
}

// The sign tells the winding: positive for a closed mesh wound outwards, negative for the same
// mesh turned inside out. The size means something only for a closed mesh, so the tests check
// closure beside it.
double signedVolume(const ImportedMesh& mesh) {
  return testmesh::volume(testmesh::TriMesh{mesh.vertices, mesh.triangles});
}

// A file format to try. `make` is a function and not the text, so the bytes are built inside the
// running test; `name` becomes part of the test's name and must be made of letters and digits and
// be unique in its suite.
struct FormatCase {
  const char* name;
  const char* fileName;
  std::string (*make)();
};

// GoogleTest finds this by the argument's type, so it must stay in the namespace of FormatCase.
// Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// Each file as it is and gzipped (named with ".gz" after its own extension).
class ImportFormat : public ::testing::TestWithParam<std::tuple<FormatCase, bool>> {};

// Writes the case's file, imports it, and checks the result in three ways that complete each
// other: the corner count proves that the positions are right, the topology that the triangles
// join into a closed surface, and the volume that they face outwards. The gzipped run then imports
// the plain file as well and compares the two meshes.
TEST_P(ImportFormat, CubeComesInWeldedClosedAndWoundOutwards) {
  const auto& [format, gzipped] = GetParam();
  apptest::TempDir dir;
  const std::string path = dir / (std::string(format.fileName) + (gzipped ? ".gz" : ""));
  const std::string bytes = format.make();
  apptest::writeFile(path, gzipped ? apptest::gzip(bytes) : bytes);

  ImportedMesh mesh;
  const MStatus status = importMesh(path, mesh);
  ASSERT_TRUE(status) << status.errorString();
  EXPECT_EQ(mesh.vertices.size(), 8u);
  EXPECT_EQ(mesh.triangles.size(), 12u);
  EXPECT_EQ(mesh.droppedTriangles, 0u);

  // Every corner of the cube, once.
  std::vector<int> seen(8, 0);
  // The coordinates must be exactly 0 or 1, with no tolerance. This is an ASSERT because the next
  // step turns them into an index, and another value could reach outside `seen`.
  for (const MPoint& v : mesh.vertices) {
    ASSERT_TRUE((v.x == 0 || v.x == 1) && (v.y == 0 || v.y == 1) && (v.z == 0 || v.z == 1))
        << v.x << " " << v.y << " " << v.z;
    // The inverse of kCorner: (1, 0, 1) gives 1 + 0 + 4 = 5. A corner that came in twice would
    // count 2 here and leave another at 0.
    ++seen[static_cast<std::size_t>(v.x + 2 * v.y + 4 * v.z)];
    EXPECT_EQ(v.w, 1.0);
  }
  EXPECT_EQ(seen, std::vector<int>(8, 1));

  const auto topology = meshfill::analyzeTopology(mesh.vertices.size(), mesh.triangles);
  EXPECT_TRUE(topology.closed());
  EXPECT_EQ(topology.misorientedEdges, 0u);
  EXPECT_DOUBLE_EQ(signedVolume(mesh), 1.0);  // positive: the file's winding is kept

  // Gzipped, the very mesh of the file as it is: vertices and triangles in the same order.
  if (!gzipped) return;
  // The plain file lies beside the gzipped one under the name without ".gz", so neither overwrites
  // the other.
  const std::string plain = dir / format.fileName;
  apptest::writeFile(plain, bytes);
  ImportedMesh unpacked;
  ASSERT_TRUE(importMesh(plain, unpacked));
  EXPECT_EQ(mesh.vertices, unpacked.vertices);
  EXPECT_EQ(mesh.triangles, unpacked.triangles);
}

// Nine formats, each plain and gzipped, make 18 tests.
INSTANTIATE_TEST_SUITE_P(
    Formats, ImportFormat,
    ::testing::Combine(
        ::testing::Values(FormatCase{"ObjQuadsInTwoObjects", "cube.obj", objCube},
                          FormatCase{"PlyAsciiWithNormals", "cube.ply", plyAsciiCube},
                          FormatCase{"PlyBinary", "cube_binary.ply", plyBinaryCube},
                          FormatCase{"PlyBigEndianWithExtras", "cube_big.ply", plyBigEndianCube},
                          FormatCase{"PlyAsciiCrlf", "cube_crlf.ply", plyAsciiCrlfCube},
                          FormatCase{"StlBinaryPerFaceVertices", "cube.stl", stlBinaryCube},
                          FormatCase{"StlAscii", "cube_ascii.stl", stlAsciiCube},
                          FormatCase{"Off", "cube.off", offCube},
                          FormatCase{"GltfTwoNodesMoved", "cube.gltf", gltfCube}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<FormatCase, bool>>& p) {
      // The suffix keeps the two runs of a format apart, for example "Off" and "OffGzipped";
      // GoogleTest refuses duplicate names.
      return std::string(std::get<0>(p.param).name) + (std::get<1>(p.param) ? "Gzipped" : "");
    });

TEST(ImportMesh, CollapsedTrianglesAreDroppedAndSignedZerosJoined) {
  // The cube and a ninth vertex at -0, 0, 0: the same position as corner 0. The extra triangle
  // (corner 0, the ninth vertex, corner 1) collapses to an edge.
  apptest::TempDir dir;
  const std::string path = dir / "collapsed.obj";
  // objCube ends with a line end and has eight `v` lines, so the added vertex is number 9. The
  // cube's own faces use 1 to 8 and are not touched by it.
  apptest::writeFile(path, objCube() + "v -0.0 0.0 -0.0\nf 1 9 2\n");

  ImportedMesh mesh;
  ASSERT_TRUE(importMesh(path, mesh));
  // Nine vertices here would mean that -0 and 0 were told apart, as a comparison of their bits
  // would do.
  EXPECT_EQ(mesh.vertices.size(), 8u);
  EXPECT_EQ(mesh.triangles.size(), 12u);
  EXPECT_EQ(mesh.droppedTriangles, 1u);
  // The collapsed triangle has to be gone from the list, not just counted: kept, it would use the
  // edge between corners 0 and 1 again beside the two triangles that already share it.
  EXPECT_TRUE(meshfill::analyzeTopology(mesh.vertices.size(), mesh.triangles).closed());
}

// The bundled example must come in without repair. The counts of bad edges are checked one by one,
// so a failure shows which kind of defect appeared and how often.
TEST(ImportMesh, BundledKnotIsAClosedOutwardTorus) {
  ImportedMesh mesh;
  const MStatus status = importMesh(MESHFILL_SOURCE_DIR "/examples/knot.obj", mesh);
  ASSERT_TRUE(status) << status.errorString();
  EXPECT_GT(mesh.triangles.size(), 1000u);
  EXPECT_EQ(mesh.droppedTriangles, 0u);

  const auto topology = meshfill::analyzeTopology(mesh.vertices.size(), mesh.triangles);
  EXPECT_EQ(topology.openEdges, 0u);
  EXPECT_EQ(topology.nonManifoldEdges, 0u);
  EXPECT_EQ(topology.misorientedEdges, 0u);
  // No vertex lies unused, so the vertex count of the mesh is the one that belongs in the Euler
  // characteristic.
  EXPECT_EQ(topology.usedVertices, mesh.vertices.size());
  // V - E + F. With each edge shared by two triangles E is 3F / 2, so 0 means that there are twice
  // as many triangles as vertices; a sphere would give 2.
  EXPECT_EQ(topology.eulerCharacteristic(), 0);  // genus 1
  EXPECT_GT(signedVolume(mesh), 0.0);
}

// ----------------------------------------------------------------------------------------------
// The OBJ reader on the forms files use: the positions and triangles it gives, exactly.

struct ObjFormCase {
  // One OBJ text and what must come out of it. Positions are expected in the order of the file and
  // triangles with indices from 0, in the order of the faces and, for polygons, of the split.
  const char* name;
  std::string text;
  std::vector<std::array<double, 3>> positions;
  std::vector<std::array<std::uint32_t, 3>> triangles;
};

void PrintTo(const ObjFormCase& c, std::ostream* os) { *os << c.name; }

class ObjForms : public ::testing::TestWithParam<ObjFormCase> {};

// Calls the reader on text in memory, without importMesh and its joining of vertices, so the
// indices can be compared with those the text names.
TEST_P(ObjForms, GiveThePositionsAndTrianglesWritten) {
  meshfill::PlyMesh mesh;
  const MStatus status = meshfill::readObj(GetParam().text, mesh);
  ASSERT_TRUE(status) << status.errorString();
  // Compared with ==, so a coordinate that is off in its last digit fails. -0.0 and 0.0 count as
  // equal under it.
  EXPECT_EQ(mesh.positions, GetParam().positions);
  EXPECT_EQ(mesh.triangles, GetParam().triangles);
}

// The triangle many cases start from, and below it the positions it must give; the STL cases use
// the same positions, so the two must be kept in step.
const std::string kObjTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
const std::vector<std::array<double, 3>> kTrianglePositions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};

//          2      0 (0, 0), 1 (1, 0), 2 (1, 1) and 3 (0.6, 0.3), pushed in past the diagonal
//         /|      0-2: the quadrilateral 0 1 2 3 is concave at corner 3. A fan from corner 0
//        / |      would cover the notch (0, 2, 3) outside it; the split runs from corner 3.
//       /3 |
//      / / \|
//     0------1
const std::string kDart = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0.6 0.3 0\n";

// A negative index counts from the vertices read so far: after three, -3 is vertex 0; after the
// fourth, "f -4 -1 -2" is 0 3 2. A vertex of four numbers is divided by the fourth, so 2 4 6 2
// gives (1, 2, 3), while with six or seven the position is taken as it is. A backslash also
// continues a comment, which swallows the "f 3 1 2" after it. 1e-400 is too small for a double and
// gives zero, not an error. The pentagon's five corners give three triangles.
INSTANTIATE_TEST_SUITE_P(
    Cases, ObjForms,
    ::testing::Values(
        ObjFormCase{"Plain", kObjTriangle + "f 1 2 3\n", kTrianglePositions, {{0, 1, 2}}},
        ObjFormCase{"TextureAndNormalIndices",
                    kObjTriangle + "vt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1\nf 1//1 3//1 2//1\n"
                                   "f 1/1 2/1 3/1\n",
                    kTrianglePositions,
                    {{0, 1, 2}, {0, 2, 1}, {0, 1, 2}}},
        ObjFormCase{"NegativeIndicesCountBackFromTheLatest",
                    kObjTriangle + "f -3 -2 -1\nv 5 5 5\nf -4 -1 -2\n",
                    {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}},
                    {{0, 1, 2}, {0, 3, 2}}},
        ObjFormCase{"IndexOfAVertexFurtherDown", "v 0 0 0\nf 1 2 3\nv 1 0 0\nv 0 1 0\n",
                    kTrianglePositions, {{0, 1, 2}}},
        ObjFormCase{"PentagonByEarClipping",
                    "v 0 0 0\nv 2 0 0\nv 3 1 0\nv 1 2 0\nv -1 1 0\nf 1 2 3 4 5\n",
                    {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 2, 0}, {-1, 1, 0}},
                    {{4, 0, 1}, {4, 1, 2}, {2, 3, 4}}},
        ObjFormCase{"ConvexQuadFromItsFirstCorner",
                    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n",
                    {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                    {{0, 1, 2}, {0, 2, 3}}},
        ObjFormCase{"ConcaveQuadFromItsConcaveCorner", kDart + "f 1 2 3 4\n",
                    {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.6, 0.3, 0}},
                    {{3, 0, 1}, {3, 1, 2}}},
        ObjFormCase{"ConcaveQuadWhoseCornersComeLater", "f 1 2 3 4\n" + kDart,
                    {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.6, 0.3, 0}},
                    {{3, 0, 1}, {3, 1, 2}}},
        ObjFormCase{"PointsLinesAndShortFacesGiveNoTriangle",
                    kObjTriangle + "p 1\nl 1 2\nf 1 2\nf 3\nf 1 2 3\n", kTrianglePositions,
                    {{0, 1, 2}}},
        ObjFormCase{"CommentsBlankLinesAndOtherStatements",
                    "# made by hand\n\n   \nmtllib m.mtl\no a\ng b c\ns off\nusemtl red\n" +
                        kObjTriangle + "f 1 2 3 # the only face\n#f 3 2 1\n",
                    kTrianglePositions, {{0, 1, 2}}},
        ObjFormCase{"CrlfAndTabs", "v\t0 0 0\r\nv 1\t0 0\r\nv 0 1 0\r\nf 1 2\t3\r\n",
                    kTrianglePositions, {{0, 1, 2}}},
        ObjFormCase{"LineContinuations", "v 0 0 0\nv 1 \\\n0 0\nv 0 1 0\r\nf 1 \\\r\n 2 3\n",
                    kTrianglePositions, {{0, 1, 2}}},
        ObjFormCase{"ContinuedComment", kObjTriangle + "# f 3 2 1 \\\nf 3 1 2\nf 1 2 3\n",
                    kTrianglePositions, {{0, 1, 2}}},
        ObjFormCase{"NoLineEndAtTheEnd", kObjTriangle + "f 1 2 3", kTrianglePositions,
                    {{0, 1, 2}}},
        ObjFormCase{"NumbersAsCWritesThem",
                    "v +1.5 -0 .25\nv 1e2 +2.5E-1 1.\nv 1e-400 -1e-400 0\nf 1 2 3\n",
                    {{1.5, -0.0, 0.25}, {100, 0.25, 1}, {0, -0.0, 0}}, {{0, 1, 2}}},
        ObjFormCase{"HomogeneousAndColouredVertices",
                    "v 2 4 6 2\nv 1 0 0 0.5 0.5 0.5\nv 0 1 0 1 0 0 1\nf 1 2 3\n",
                    {{1, 2, 3}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}},
        ObjFormCase{"DigitsBeyondFloat", "v 1000000.1 0 0\nv 1000000.2 0 0\nv 0 1 0\nf 1 2 3\n",
                    {{1000000.1, 0, 0}, {1000000.2, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}}),
    [](const ::testing::TestParamInfo<ObjFormCase>& p) { return p.param.name; });

// Polygons of more than four corners, convex or concave, are split into triangles that cover
// them exactly once, wound as the polygon is: their signed areas add up to the polygon's and
// none is negative (a fan from the first corner of a concave one overlaps itself).
//
//   5-----4          an L of six corners, the same L with its corners starting at the
//   |     |          concave one (3), whose fan would be right by chance, and other outlines
//   |     3-----2
//   |           |
//   0-----------1
TEST(ObjForms, LargerPolygonsAreCoveredOnceWithTheirWinding) {
  struct Case {
    const char* name;
    std::vector<std::array<double, 2>> outline;
  };
  // The last outline is left empty as a mark: the loop below fills it with a circle.
  const std::vector<Case> cases = {
      {"L", {{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 2}, {0, 2}}},
      {"LFromItsConcaveCorner", {{1, 1}, {1, 2}, {0, 2}, {0, 0}, {3, 0}, {3, 1}}},
      {"LClockwise", {{0, 2}, {1, 2}, {1, 1}, {3, 1}, {3, 0}, {0, 0}}},
      {"Star", {{0, -3}, {1, -1}, {3, 0}, {1, 1}, {0, 3}, {-1, 1}, {-3, 0}, {-1, -1}}},
      {"Comb", {{0, 0}, {5, 0}, {5, 3}, {4, 3}, {4, 1}, {3, 1}, {3, 3}, {2, 3}, {2, 1}, {1, 1},
                {1, 3}, {0, 3}}},
      {"CollinearCorners", {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 1}, {0, 2}}},
      {"CircleOfMoreCornersThanAreClipped", {}},
  };
  // A copy of the case, not a reference, because the circle's outline is filled in here.
  for (Case c : cases) {
    // `circle` is set once, before the first corner goes in; testing the outline itself in the
    // condition would stop after one corner. The step is a 300th of a full turn, so the 300
    // corners go round once, counter-clockwise.
    for (int k = 0, circle = c.outline.empty(); circle && k < 300; ++k)
      c.outline.push_back({std::cos(k * 0.02094395102393195), std::sin(k * 0.02094395102393195)});
    // In the plane x = 1, seen along -x, so that the projection is not the xy plane.
    std::string text;
    for (const auto& p : c.outline) {
      char line[80];
      // 17 significant digits bring a double back exactly, so the reader splits the very outline
      // whose area is computed below. The line needs at most some 55 characters of the 80.
      std::snprintf(line, sizeof line, "v 1 %.17g %.17g\n", p[0], p[1]);
      text += line;
    }
    text += "f";
    for (std::size_t k = 0; k < c.outline.size(); ++k) text += " " + std::to_string(k + 1);
    meshfill::PlyMesh mesh;
    const MStatus status = meshfill::readObj(text + "\n", mesh);
    ASSERT_TRUE(status) << c.name << ": " << status.errorString();
    // A polygon of n corners without holes splits into n - 2 triangles: 4 for the L, 298 for the
    // circle.
    ASSERT_EQ(mesh.triangles.size(), c.outline.size() - 2) << c.name;
    // Half the cross product of two sides: positive for a, b, d counter-clockwise, negative for
    // clockwise, zero for corners in a line.
    const auto area = [](const std::array<double, 2>& a, const std::array<double, 2>& b,
                         const std::array<double, 2>& d) {
      return 0.5 * ((b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0]));
    };
    // The signed areas of a fan from corner 0. The fan of a concave outline reaches outside it,
    // but those parts cancel: in the comb, corners (4, 3) and (4, 1) add -4. For the L the terms
    // are 1.5, 1, 0.5 and 1, which is its area of 4.
    double polygon = 0;
    for (std::size_t k = 1; k + 1 < c.outline.size(); ++k)
      polygon += area(c.outline[0], c.outline[k], c.outline[k + 1]);
    double sum = 0;
    // The triangles' indices are used on the outline directly, since the k-th `v` line is the k-th
    // corner.
    for (const auto& t : mesh.triangles) {
      const double a = area(c.outline[t[0]], c.outline[t[1]], c.outline[t[2]]);
      // The product tests for the same winding and holds for clockwise outlines too, where both
      // factors are negative. Zero is allowed, as collinear corners can give a flat triangle. With
      // no triangle turned over, a sum equal to the polygon's area leaves no room for overlaps.
      EXPECT_GE(a * polygon, 0.0) << c.name << ": triangle " << t[0] << " " << t[1] << " " << t[2];
      sum += a;
    }
    EXPECT_NEAR(sum, polygon, 1e-12) << c.name;
  }
}

// The meshes Assimp read from OBJ files before our reader come in the same: the same
// triangles, in the same order, over the same positions up to Assimp's single precision (its
// number parsing is not always correctly rounded).
std::vector<std::array<double, 9>> trianglesOf(const ImportedMesh& mesh) {
  // Nine coordinates a triangle, x y z of its three corners in order. This takes the vertex
  // numbering out of the comparison: importMesh joins equal positions and Assimp may not, so the
  // indices of the two would differ for the same surface.
  std::vector<std::array<double, 9>> out;
  for (const auto& t : mesh.triangles) {
    std::array<double, 9> corners{};
    for (std::size_t k = 0; k < 3; ++k) {
      const MPoint& p = mesh.vertices[static_cast<std::size_t>(t[k])];
      corners[3 * k] = p.x;
      corners[3 * k + 1] = p.y;
      corners[3 * k + 2] = p.z;
    }
    out.push_back(corners);
  }
  return out;
}

std::vector<std::array<double, 9>> assimpTriangles(const std::string& path) {
  // The importer owns the scene and frees it when this function returns, so the coordinates are
  // copied out and no pointer leaves.
  Assimp::Importer importer;
  // Triangulate splits the polygons, PreTransformVertices applies the node transforms to the
  // vertices, and SortByPType puts points and lines into meshes apart from the triangles.
  const aiScene* scene = importer.ReadFile(
      path, aiProcess_Triangulate | aiProcess_PreTransformVertices | aiProcess_SortByPType);
  // An EXPECT, since an ASSERT cannot be used in a function that returns a value. The loop below
  // tests `scene` again, so a failed read returns an empty list and the caller's comparison fails
  // as well.
  EXPECT_NE(scene, nullptr) << importer.GetErrorString();
  std::vector<std::array<double, 9>> out;
  for (unsigned int m = 0; scene && m < scene->mNumMeshes; ++m) {
    const aiMesh* part = scene->mMeshes[m];
    for (unsigned int f = 0; f < part->mNumFaces; ++f) {
      const aiFace& face = part->mFaces[f];
      // Points and lines are passed over; they have no place in a list of triangles.
      if (face.mNumIndices != 3) continue;
      std::array<double, 9> corners{};
      for (std::size_t k = 0; k < 3; ++k) {
        const aiVector3D& p = part->mVertices[face.mIndices[k]];
        corners[3 * k] = static_cast<double>(p.x);
        corners[3 * k + 1] = static_cast<double>(p.y);
        corners[3 * k + 2] = static_cast<double>(p.z);
      }
      out.push_back(corners);
    }
  }
  return out;
}

TEST(ObjForms, MeshesComeInAsAssimpReadThem) {
  apptest::TempDir dir;
  // The dart is there twice, once in each winding, so the split at its concave corner is compared
  // for both. The last text mixes negative indices with a vertex that comes after the first face.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"knot.obj", apptest::readFile(MESHFILL_SOURCE_DIR "/examples/knot.obj")},
      {"cube.obj", objCube()},
      {"sphere.obj", apptest::objText(testmesh::sphere(MPoint(0.5, -2, 3), 1.5, 12, 24))},
      {"torus.obj", apptest::objText(testmesh::torus(MPoint(1, 2, 3), 2, 0.5, 24, 12))},
      {"dart.obj", kDart + "f 1 2 3 4\nf 4 3 2 1\n"},
      {"negative.obj", kObjTriangle + "vn 0 0 1\nf -3//1 -2//1 -1//1\nv 0 0 1\nf 1 4 2\n"},
  };
  for (const auto& [name, text] : files) {
    const std::string path = dir / name;
    apptest::writeFile(path, text);
    ImportedMesh mesh;
    const MStatus status = importMesh(path, mesh);
    ASSERT_TRUE(status) << name << ": " << status.errorString();
    const auto ours = trianglesOf(mesh);
    const auto theirs = assimpTriangles(path);
    // Two empty lists would agree with each other, so an import that found nothing has to fail
    // here.
    ASSERT_GT(ours.size(), 0u) << name;
    // An ASSERT, because the loop below indexes both lists by the same t.
    ASSERT_EQ(ours.size(), theirs.size()) << name;
    for (std::size_t t = 0; t < ours.size(); ++t) {
      for (std::size_t k = 0; k < 9; ++k) {
        // A relative tolerance above 1 and an absolute one below it: 3e-6 for a coordinate of 3,
        // where neighbouring floats lie about 2.4e-7 apart, and 1e-6 near zero, where a relative
        // one would shrink to nothing.
        ASSERT_NEAR(ours[t][k], theirs[t][k], 1e-6 * std::max(1.0, std::fabs(ours[t][k])))
            << name << ": triangle " << t << ", coordinate " << k;
      }
    }
  }
}

// ----------------------------------------------------------------------------------------------
// The STL reader on the forms files use: the positions and triangles it gives, exactly.

// A binary STL of the given triangles, its header's text and facet count as given (the real
// count when `count` is negative), and `padding` zero bytes after the last facet.
std::string stlBinary(const std::vector<std::array<float, 9>>& triangles, const std::string& header,
                      long count = -1, std::size_t padding = 0) {
  // A longer header is cut to 80 bytes and a shorter one filled with zeros, so the facet count
  // lies at byte 80 whatever text is passed.
  std::string bytes = header.substr(0, 80);
  bytes.resize(80, '\0');
  // The count may disagree with the facets that follow: one triangle with a `count` of 2 is a file
  // of 134 bytes that declares 184.
  appendBytes(bytes, static_cast<std::uint32_t>(count < 0 ? static_cast<long>(triangles.size()) : count));
  for (const auto& t : triangles) {
    // The normal, as three zeros. It keeps the facet at 50 bytes; the expected triangles rest on
    // the order of the corners.
    for (int k = 0; k < 3; ++k) appendBytes(bytes, 0.0f);
    for (float x : t) appendBytes(bytes, x);
    appendBytes(bytes, std::uint16_t{0});
  }
  return bytes + std::string(padding, '\0');
}

// One STL file, text or binary, and what must come out of it. STL has no shared vertices, so the
// positions are the corners in file order, and a second facet's indices go on where the first
// one's stopped.
struct StlFormCase {
  const char* name;
  std::string bytes;
  std::vector<std::array<double, 3>> positions;
  std::vector<std::array<std::uint32_t, 3>> triangles;
};

void PrintTo(const StlFormCase& c, std::ostream* os) { *os << c.name; }

class StlForms : public ::testing::TestWithParam<StlFormCase> {};

TEST_P(StlForms, GiveThePositionsAndTrianglesWritten) {
  meshfill::PlyMesh mesh;
  const MStatus status = meshfill::readStl(GetParam().bytes, mesh);
  ASSERT_TRUE(status) << status.errorString();
  EXPECT_EQ(mesh.positions, GetParam().positions);
  EXPECT_EQ(mesh.triangles, GetParam().triangles);
}

std::string stlFacet(const std::string& corners) {
  return "facet normal 0 0 1\n outer loop\n" + corners + " endloop\nendfacet\n";
}
const std::string kStlCorners = "  vertex 0 0 0\n  vertex 1 0 0\n  vertex 0 1 0\n";
// The triangle of kStlCorners as floats, for stlBinary; both must give kTrianglePositions.
const std::vector<std::array<float, 9>> kStlTriangle = {{0, 0, 0, 1, 0, 0, 0, 1, 0}};

// A binary file may start with "solid" too, and two cases pin that it is still read as binary, one
// of them with 7 bytes past its facets (141 bytes where 84 + 50 are declared). A loop of four
// corners gives the fan 0 1 2 and 0 2 3. 1000000.1 and 1000000.2 must stay apart, although floats
// near there are 0.0625 wide. A solid or file without facets is no error to the reader.
INSTANTIATE_TEST_SUITE_P(
    Cases, StlForms,
    ::testing::Values(
        StlFormCase{"Ascii", "solid t\n" + stlFacet(kStlCorners) + "endsolid t\n",
                    kTrianglePositions, {{0, 1, 2}}},
        StlFormCase{"AsciiUpperCaseCrlfNoNameNoLastLineEnd",
                    "  SOLID\r\nFACET NORMAL 0 0 1\r\nOUTER LOOP\r\nVERTEX 0 0 0\r\n"
                    "VERTEX 1 0 0\r\nVERTEX 0 1 0\r\nENDLOOP\r\nENDFACET\r\nENDSOLID",
                    kTrianglePositions, {{0, 1, 2}}},
        StlFormCase{"AsciiSolidsOneAfterAnother",
                    "solid a\n" + stlFacet(kStlCorners) + "endsolid a\nsolid b b\n" +
                        stlFacet("vertex 5 5 5 vertex 6 5 5 vertex 5 6 5") + "endsolid b b\n",
                    {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}, {6, 5, 5}, {5, 6, 5}},
                    {{0, 1, 2}, {3, 4, 5}}},
        StlFormCase{"AsciiLoopOfFourCornersAsAFan",
                    "solid q\n" + stlFacet(kStlCorners + "vertex -1 -1 0\n") + "endsolid\n",
                    {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, -1, 0}}, {{0, 1, 2}, {0, 2, 3}}},
        StlFormCase{"AsciiNumbersAsCWritesThemBeyondFloat",
                    "solid n\n" +
                        stlFacet("vertex +1000000.1 -0 .25 vertex 1e2 +2.5E-1 1. "
                                 "vertex 1000000.2 0 0") +
                        "endsolid n\n",
                    {{1000000.1, -0.0, 0.25}, {100, 0.25, 1}, {1000000.2, 0, 0}}, {{0, 1, 2}}},
        StlFormCase{"AsciiSolidWithoutFacets", "solid empty\nendsolid empty\n", {}, {}},
        StlFormCase{"Binary", stlBinary(kStlTriangle, "made by hand"), kTrianglePositions,
                    {{0, 1, 2}}},
        StlFormCase{"BinaryWhoseHeaderStartsWithSolid", stlBinary(kStlTriangle, "solid part"),
                    kTrianglePositions, {{0, 1, 2}}},
        StlFormCase{"BinaryPaddedPastItsFacets", stlBinary(kStlTriangle, "solid pad", -1, 7),
                    kTrianglePositions, {{0, 1, 2}}},
        StlFormCase{"BinaryOfNoFacets", stlBinary({}, ""), {}, {}}),
    [](const ::testing::TestParamInfo<StlFormCase>& p) { return p.param.name; });

// Binary STL as Assimp read it before our reader: the same triangles in the same order, the
// same positions to the bit (the format's floats widened).
TEST(StlForms, BinaryMeshesComeInAsAssimpReadThem) {
  apptest::TempDir dir;
  const auto sphere = testmesh::sphere(MPoint(0.5, -2, 3), 1.5, 12, 24);
  std::vector<std::array<float, 9>> triangles;
  for (const auto& t : sphere.triangles) {
    std::array<float, 9> corners{};
    // k runs over the nine numbers of a facet: k / 3 is the corner and k % 3 the axis, so k = 5 is
    // z of corner 1.
    for (std::size_t k = 0; k < 9; ++k) {
      const MPoint& p = sphere.vertices[static_cast<std::size_t>(t[k / 3])];
      // Rounded to float here, as the format stores it. Both readers start from these rounded
      // values, which is why the results can be compared exactly below.
      corners[k] = static_cast<float>(k % 3 == 0 ? p.x : k % 3 == 1 ? p.y : p.z);
    }
    triangles.push_back(corners);
  }
  const std::string path = dir / "sphere.stl";
  apptest::writeFile(path, stlBinary(triangles, "solid sphere"));
  ImportedMesh mesh;
  const MStatus status = importMesh(path, mesh);
  ASSERT_TRUE(status) << status.errorString();
  EXPECT_EQ(trianglesOf(mesh), assimpTriangles(path));
}

// Arrays come in as a file holding them does: the cube stored with three vertices per
// triangle (as an STL holds it) is joined into 8 vertices, with the file's winding; bad arrays
// give the file's kind of message, naming the face or vertex, and an empty mesh.
TEST(ImportArrays, JoinedAndCheckedAsAFilesMesh) {
  std::vector<std::array<double, 3>> positions;
  std::vector<std::array<std::int64_t, 3>> triangles;
  for (int f = 0; f < 6; ++f) {
    for (int half = 0; half < 2; ++half) {
      // Taken before the three positions go in, so it is the index of the first of them: the
      // second triangle is 3 4 5, and the last ends at 35.
      const std::int64_t first = static_cast<std::int64_t>(positions.size());
      for (int k : quadTriangle(f, half))
        positions.push_back({kCorner[k][0], kCorner[k][1], kCorner[k][2]});
      triangles.push_back({first, first + 1, first + 2});
    }
  }
  ImportedMesh mesh;
  const MStatus status = meshfill::importArrays("arrays", positions, triangles, mesh);
  ASSERT_TRUE(status) << status.errorString();
  EXPECT_EQ(mesh.vertices.size(), 8u);
  EXPECT_EQ(mesh.triangles.size(), 12u);
  EXPECT_TRUE(meshfill::analyzeTopology(mesh.vertices.size(), mesh.triangles).closed());
  EXPECT_DOUBLE_EQ(signedVolume(mesh), 1.0);

  // Arrays that must be refused, with the whole message. The indices are signed 64-bit numbers, so
  // a -1 can be reported as it was passed.
  struct Bad {
    std::vector<std::array<double, 3>> positions;
    std::vector<std::array<std::int64_t, 3>> triangles;
    const char* message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Bad> bad = {
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 1, 3}},
       "cannot import 'arrays': face 1 uses vertex 3 of 3"},
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, -1, 2}},
       "cannot import 'arrays': face 0 uses vertex -1 of 3"},
      {{{0, 0, 0}, {1, nan, 0}, {0, 1, 0}}, {{0, 1, 2}},
       "cannot import 'arrays': vertex 1 of mesh 0 is (1, nan, 0); coordinates must be finite"},
      {{{0, 0, 0}, {0, 0, 0}, {0, 1, 0}}, {{0, 1, 2}},
       "cannot import 'arrays': all 1 triangles collapse to lines or points"},
      {{{0, 0, 0}}, {}, "cannot import 'arrays': the arrays hold no triangles"},
  };
  for (const Bad& b : bad) {
    // `mesh` still holds the cube on the first pass, so the check below shows that a failure
    // empties the mesh it is given.
    const MStatus failed = meshfill::importArrays("arrays", b.positions, b.triangles, mesh);
    EXPECT_FALSE(failed);
    // The full text is compared, where the file cases further down look for a part of it. Faces
    // and vertices are numbered from 0 in it, as in the arrays.
    EXPECT_EQ(failed.errorString().str(), b.message);
    EXPECT_TRUE(mesh.vertices.empty() && mesh.triangles.empty());
  }
}

// Files that are not usable meshes: each gives a one-line message naming the file and the
// reason, and an empty mesh.
struct ErrorCase {
  const char* name;
  const char* fileName;
  std::string content;  // "<dir>": make a directory; "<none>": make nothing
  const char* reason;   // part of the message
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// One facet of a valid 134-byte binary STL, with the fifth of its nine floats not a number. That
// is y of the second corner, which the message must name as vertex 1.
std::string stlWithNaN() {
  std::string bytes(80, '\0');
  appendBytes(bytes, std::uint32_t{1});
  for (int k = 0; k < 3; ++k) appendBytes(bytes, 0.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float x : {0.0f, 0.0f, 0.0f, 1.0f, nan, 0.0f, 0.0f, 1.0f, 0.0f}) appendBytes(bytes, x);
  appendBytes(bytes, std::uint16_t{0});
  return bytes;
}

// A gzipped file with bytes of its deflate data overwritten.
std::string corruptGzip(const std::string& bytes) {
  std::string packed = apptest::gzip(bytes);
  // Eight bytes from the middle. In a packed file of 32 bytes or more they miss a plain ten-byte
  // gzip header and the eight-byte trailer, so the file is still recognised as gzip and its length
  // is unchanged.
  for (std::size_t i = packed.size() / 2; i < packed.size() / 2 + 8; ++i) packed[i] = '\xff';
  return packed;
}

class ImportError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ImportError, FailsWithOneLineNamingFileAndReason) {
  const ErrorCase& c = GetParam();
  apptest::TempDir dir;
  const std::string path = dir / c.fileName;
  // The two marks are compared with the whole content; an empty content is not a mark and makes an
  // empty file.
  if (c.content == "<dir>") {
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  } else if (c.content != "<none>") {
    apptest::writeFile(path, c.content);
  }

  ImportedMesh mesh;
  mesh.vertices.emplace_back(1.0, 2.0, 3.0);  // must be emptied
  const MStatus status = importMesh(path, mesh);
  ASSERT_FALSE(status);
  const std::string message = status.errorString().str();
  EXPECT_NE(message.find(path), std::string::npos) << message;
  EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  // The message must stay on one line also where the reason comes from Assimp or from the system.
  EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  EXPECT_TRUE(mesh.vertices.empty());
  EXPECT_TRUE(mesh.triangles.empty());
}

// The numbers in the messages follow from the contents. The STL that declares 2 facets has 84 + 50
// = 134 bytes, room for 1. The PLY declares 4000000000 vertices and has four bytes after its
// header, so it must be refused by its size. The gzipped OFF is cut at 60 bytes, and the message
// gives that count. The trailing bytes are built with their length of 6, since a string made from
// the literal alone would end at its first zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImportError,
    ::testing::Values(
        ErrorCase{"Missing", "missing.obj", "<none>", "No such file or directory"},
        ErrorCase{"Directory", "folder.obj", "<dir>", "Is a directory"},
        ErrorCase{"NotAMesh", "notes.txt", "shopping list: eggs, milk\n", "No suitable reader"},
        ErrorCase{"Empty", "empty.stl", "", "cannot import"},
        ErrorCase{"OnlyLines", "lines.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2\nl 2 3\n",
                  "no triangles"},
        ErrorCase{"OnlyPoints", "points.obj", "v 0 0 0\nv 1 0 0\np 1\np 2\n", "no triangles"},
        ErrorCase{"AllCollapsed", "flat.obj", "v 0 0 0\nv 0 0 0\nv 1 0 0\nf 1 2 3\n",
                  "collapse"},
        ErrorCase{"NaNCoordinate", "nan.stl", stlWithNaN(), "vertex 1 of mesh 0 is (1, nan, 0)"},
        ErrorCase{"InfiniteCoordinate", "inf.obj", "v 0 0 0\nv inf 0 0\nv 0 1 0\nf 1 2 3\n",
                  "coordinates must be finite"},
        ErrorCase{"PlyNaN", "nan.ply",
                  "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                  "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
                  "end_header\n0 0 0\n1 0 0\n0 nan 0\n3 0 1 2\n",
                  "vertex 2 of mesh 0 is (0, nan, 0)"},
        ErrorCase{"PlyIndexOutOfRange", "range.ply",
                  "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                  "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
                  "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n",
                  "a face uses vertex 3 of 3"},
        ErrorCase{"PlyWithoutZ", "noz.ply",
                  "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
                  "end_header\n0 0\n",
                  "no x, y and z"},
        ErrorCase{"PlyCountBeyondTheFile", "short.ply",
                  "ply\nformat binary_little_endian 1.0\nelement vertex 4000000000\n"
                  "property float x\nproperty float y\nproperty float z\nend_header\n0123",
                  "the file ends before its 4000000000 'vertex' records"},
        ErrorCase{"PlyNamedButNot", "fake.ply", "solid cube\nendsolid cube\n",
                  "does not start with 'ply'"},
        ErrorCase{"StlShorterThanItsHeader", "short.stl", "tiny",
                  "STL: a binary file of 4 bytes is shorter than its 84-byte header"},
        ErrorCase{"StlCountBeyondTheFile", "count.stl", stlBinary(kStlTriangle, "x", 2),
                  "the header declares 2 facets and the file's 134 bytes hold 1 (84 + 50 bytes"},
        ErrorCase{"StlVertexOfTwoNumbers", "two.stl",
                  "solid t\n" + stlFacet("vertex 0 0 0\nvertex 1 0\nvertex 0 1 0\n") +
                      "endsolid t\n",
                  "STL: line 5: a vertex needs three numbers"},
        ErrorCase{"StlFacetOfTwoCorners", "corners.stl",
                  "solid t\n" + stlFacet("vertex 0 0 0\nvertex 1 0 0\n") + "endsolid t\n",
                  "STL: line 2: a facet of 2 corners"},
        ErrorCase{"StlCutShortBeforeEndsolid", "cut.stl", "solid t\n" + stlFacet(kStlCorners),
                  "STL: the file ends before the 'endsolid' of the solid of line 1"},
        ErrorCase{"StlJunkAmongFacets", "junk.stl",
                  "solid t\n" + stlFacet(kStlCorners) + "facets\nendsolid t\n",
                  "STL: line 9: 'facets' where 'facet' or 'endsolid' belongs"},
        ErrorCase{"StlLoopWithoutOuter", "loop.stl",
                  "solid t\nfacet normal 0 0 1\nloop\n" + kStlCorners + "endloop\nendfacet\n"
                  "endsolid t\n",
                  "STL: line 3: 'loop' where 'outer' belongs"},
        // Gzipped files: the message names the .gz file, whatever failed.
        ErrorCase{"GzNamedButNot", "cube.stl.gz", "solid cube\nendsolid cube\n",
                  "named .gz but not gzip data"},
        ErrorCase{"GzEmpty", "cube.obj.gz", "", "named .gz but not gzip data"},
        ErrorCase{"GzOfNothing", "cube.obj.gz", apptest::gzip("") + apptest::gzip(""),
                  "it unpacks to no bytes"},
        ErrorCase{"GzCorrupt", "cube.obj.gz", corruptGzip(objCube()), "corrupt gzip data"},
        ErrorCase{"GzCutShort", "cube.off.gz", apptest::gzip(offCube()).substr(0, 60),
                  "the gzip data is cut short after 60 compressed bytes"},
        ErrorCase{"GzTrailingBytes", "cube.obj.gz",
                  apptest::gzip(objCube()) + std::string("\0\0junk", 6),
                  "are not gzip"},
        ErrorCase{"GzInnerFileRefused", "range.ply.gz",
                  apptest::gzip("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                                "property float y\nproperty float z\nelement face 1\n"
                                "property list uchar int vertex_indices\nend_header\n"
                                "0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n"),
                  "a face uses vertex 3 of 3"},
        ErrorCase{"GzAssimpNamesNoFileOfItsOwn", "zeros.ms3d.gz",
                  apptest::gzip(std::string(300, '\0')),
                  "magic string MS3D000000 not found: the unpacked file"},
        ErrorCase{"GzGltfWithExternalBuffer", "cube.gltf.gz",
                  apptest::gzip("{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":4,"
                                "\"uri\":\"cube.bin\"}]}"),
                  "buffer 0 names a file, which a glTF read from memory cannot reach"}),
    [](const ::testing::TestParamInfo<ErrorCase>& p) { return p.param.name; });

// Every proper prefix of a valid file, as happens with an interrupted download: the reader
// gives an error or a mesh with valid indices and finite coordinates, and never crashes (run
// this under the sanitizer build too).
struct TruncationCase {
  // The same three fields as FormatCase, under a type of its own so that the two suites take
  // different parameters.
  const char* name;
  const char* fileName;
  std::string (*make)();
};

void PrintTo(const TruncationCase& c, std::ostream* os) { *os << c.name; }

class ImportTruncated : public ::testing::TestWithParam<TruncationCase> {};

TEST_P(ImportTruncated, EveryPrefixGivesAnErrorOrAValidMesh) {
  apptest::TempDir dir;
  const std::string path = dir / GetParam().fileName;
  const std::string whole = GetParam().make();
  std::size_t meshes = 0;
  // From the empty file to the one that lacks its last byte; the whole file is left to the format
  // tests. The same path is written again for each length.
  for (std::size_t length = 0; length < whole.size(); ++length) {
    apptest::writeFile(path, whole.substr(0, length));
    ImportedMesh mesh;
    const MStatus status = importMesh(path, mesh);
    if (!status) {
      EXPECT_FALSE(status.errorString().isEmpty()) << "prefix of " << length << " bytes";
      continue;
    }
    ++meshes;
    // A cut file can hold fewer of the cube's 12 triangles, but not more: a larger count would
    // mean triangles made out of bytes that are not there.
    EXPECT_LE(mesh.triangles.size(), 12u) << "prefix of " << length << " bytes";
    for (const auto& t : mesh.triangles)
      for (int v : t) ASSERT_TRUE(v >= 0 && static_cast<std::size_t>(v) < mesh.vertices.size());
    for (const MPoint& v : mesh.vertices)
      ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
  }
  // Noted and not checked, since the number depends on the format: an OBJ cut after its first face
  // line is a valid smaller mesh, while a binary file that declares its counts is short until its
  // last record.
  RecordProperty("prefixes_read_as_meshes", static_cast<int>(meshes));
}

// The three PLY cases use the same file name, which is no clash because each test makes a TempDir
// of its own.
INSTANTIATE_TEST_SUITE_P(
    Files, ImportTruncated,
    ::testing::Values(TruncationCase{"Obj", "cut.obj", objCube},
                      TruncationCase{"PlyBinary", "cut.ply", plyBinaryCube},
                      TruncationCase{"PlyBigEndian", "cut.ply", plyBigEndianCube},
                      TruncationCase{"PlyAscii", "cut.ply", plyAsciiCube},
                      TruncationCase{"StlBinary", "cut.stl", stlBinaryCube},
                      TruncationCase{"StlAscii", "cut.stl", stlAsciiCube},
                      TruncationCase{"Off", "cut.off", offCube},
                      TruncationCase{"Gltf", "cut.gltf", gltfCube}),
    [](const ::testing::TestParamInfo<TruncationCase>& p) { return p.param.name; });

// ----------------------------------------------------------------------------------------------
// Gzipped files beyond one member, and the cap on what a file may unpack to

// gzip(1) reads members that follow each other as one stream, and zero padding after them.
TEST(ImportGzip, MembersAreReadAsOneFileAndZeroPaddingIsReadPast) {
  const std::string ply = plyAsciiCube();
  // The split falls in the middle of the text, so neither member is a whole PLY and the mesh is
  // complete only when both are unpacked and put together.
  const std::size_t half = ply.size() / 2;
  apptest::TempDir dir;
  // Zeros after the last member are accepted, once none and once 512 of them; the GzTrailingBytes
  // case shows that other bytes after them are not.
  for (const std::string& padding : {std::string(), std::string(512, '\0')}) {
    const std::string path = dir / "parts.ply.gz";
    apptest::writeFile(path, apptest::gzip(ply.substr(0, half)) +
                                 apptest::gzip(ply.substr(half)) + padding);
    ImportedMesh mesh;
    const MStatus status = importMesh(path, mesh);
    ASSERT_TRUE(status) << status.errorString();
    EXPECT_EQ(mesh.vertices.size(), 8u);
    EXPECT_EQ(mesh.triangles.size(), 12u);
    EXPECT_DOUBLE_EQ(signedVolume(mesh), 1.0);
  }
}

// Every proper prefix of a gzipped file, as an interrupted download leaves it, is refused
// with the file's name; none is taken for a shorter mesh.
TEST(ImportGzip, EveryPrefixIsRefusedAsCutShort) {
  const std::string whole = apptest::gzip(objCube());
  apptest::TempDir dir;
  const std::string path = dir / "cut.obj.gz";
  // The last eight prefixes hold the complete deflate data and lack only bytes of the trailer with
  // its checksum and length. They must be refused like the others, although the whole mesh could
  // be unpacked from them.
  for (std::size_t length = 0; length < whole.size(); ++length) {
    apptest::writeFile(path, whole.substr(0, length));
    ImportedMesh mesh;
    const MStatus status = importMesh(path, mesh);
    ASSERT_FALSE(status) << "prefix of " << length << " bytes";
    const std::string message = status.errorString().str();
    EXPECT_NE(message.find("'" + path + "'"), std::string::npos) << message;
    // A gzip file is known by its first two bytes, so with 0 or 1 of them the name is all that
    // says gzip; from 2 bytes on the data is recognised and the complaint is that it ends early.
    EXPECT_NE(message.find(length < 2 ? "not gzip data" : "cut short"), std::string::npos)
        << "prefix of " << length << " bytes: " << message;
  }
}

// What a file unpacks to is counted across its members against the cap: a file of exactly
// the cap is read, one byte more is refused whether it comes in one member or many.
struct CapCase {
  // A gzip stream of `members` equal members that unpack to `memberBytes` bytes each, the cap it
  // is held against, and whether it must be read.
  const char* name;
  std::size_t memberBytes;
  int members;
  std::uint64_t cap;
  bool read;
};

void PrintTo(const CapCase& c, std::ostream* os) { *os << c.name; }

class GzipCap : public ::testing::TestWithParam<CapCase> {};

TEST_P(GzipCap, RefusesWhatUnpacksPastTheCap) {
  const CapCase& c = GetParam();
  // One repeated letter packs to a small fraction of its size, so it is the unpacked size, not the
  // packed one, that the cap has to catch.
  const std::string member = apptest::gzip(std::string(c.memberBytes, 'v'));
  std::string packed;
  for (int m = 0; m < c.members; ++m) packed += member;
  // Something for the call to replace: on success the result must not begin with it, and on
  // failure it must be gone.
  std::string bytes = "stale";
  const MStatus status = meshfill::io::inflateGzip(packed, c.cap, bytes);
  if (c.read) {
    ASSERT_TRUE(status) << status.errorString();
    EXPECT_EQ(bytes, std::string(c.memberBytes * static_cast<std::size_t>(c.members), 'v'));
    return;
  }
  ASSERT_FALSE(status);
  EXPECT_NE(status.errorString().str().find("unpacks to more than " + std::to_string(c.cap) +
                                            " bytes"),
            std::string::npos)
      << status.errorString();
  EXPECT_TRUE(bytes.empty());
}

// Four members of 1 MiB against a cap of 4 MiB reach it exactly and are read; the fifth goes past
// it, although no single member does. The 3 MiB member against 1 MiB goes past the cap by more
// than one buffer's worth.
INSTANTIATE_TEST_SUITE_P(
    Cases, GzipCap,
    ::testing::Values(CapCase{"ExactlyTheCap", 1 << 20, 1, 1 << 20, true},
                      CapCase{"OneByteOver", (1 << 20) + 1, 1, 1 << 20, false},
                      CapCase{"MembersTogetherOver", 1 << 20, 5, 4u << 20, false},
                      CapCase{"MembersTogetherUnder", 1 << 20, 4, 4u << 20, true},
                      CapCase{"LargerThanOneChunkOfOutput", 3 << 20, 1, 1 << 20, false}),
    [](const ::testing::TestParamInfo<CapCase>& p) { return p.param.name; });

// A quarter of the smaller of the memory available and the address-space limit.
TEST(GzipCap, IsAQuarterOfTheMemoryTheProcessHas) {
  using meshfill::io::gzipCap;
  // The first argument is the memory available, the second the address-space limit, and either may
  // be unknown. 8 GiB gives 2 GiB and a limit of 800,000,000 bytes gives 200,000,000. With both
  // known the smaller one decides, whichever it is: 1 GiB available under a limit of 8 GiB gives
  // 256 MiB. With neither known the default applies.
  EXPECT_EQ(gzipCap(8ull << 30, std::nullopt), 2ull << 30);
  EXPECT_EQ(gzipCap(std::nullopt, 800'000'000), 200'000'000u);
  EXPECT_EQ(gzipCap(8ull << 30, 800'000'000), 200'000'000u);
  EXPECT_EQ(gzipCap(1ull << 30, 8ull << 30), 256ull << 20);
  EXPECT_EQ(gzipCap(std::nullopt, std::nullopt), meshfill::io::kDefaultGzipCap);
}

}  // namespace
