// Mesh import through Assimp, then our own join of vertices with identical positions across the
// whole scene. Assimp's own joining step works per mesh and compares every vertex component, so
// it neither closes a model split into parts nor (with normals present) a per-face STL.

#include "MeshImport.h"

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/mesh.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <unordered_map>

namespace meshfill {
namespace {

MStatus importError(const std::string& path, const std::string& reason) {
  return MStatus(MStatus::kFailure, "cannot import '" + path + "': " + reason);
}

// Exact position as a hash key. -0 and +0 are the same position.
struct PositionKey {
  std::uint32_t x, y, z;
  bool operator==(const PositionKey&) const = default;
};

std::uint32_t bitsOf(float value) {
  return std::bit_cast<std::uint32_t>(value == 0.0f ? 0.0f : value);
}

struct PositionKeyHash {
  std::size_t operator()(const PositionKey& k) const {
    std::uint64_t h = k.x;
    h = h * 0x9E3779B97F4A7C15ull ^ k.y;
    h = h * 0x9E3779B97F4A7C15ull ^ k.z;
    h ^= h >> 29;
    return static_cast<std::size_t>(h * 0xBF58476D1CE4E5B9ull);
  }
};

std::string describeVertex(const aiVector3D& v) {
  std::ostringstream text;
  text << '(' << v.x << ", " << v.y << ", " << v.z << ')';
  return text.str();
}

}  // namespace

MStatus importMesh(const std::string& path, ImportedMesh& mesh) {
  mesh = ImportedMesh{};

  // Assimp reports a missing file as a generic failure; say what the system says instead.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return importError(path, std::strerror(errno));
  if (S_ISDIR(info.st_mode)) return importError(path, std::strerror(EISDIR));
  if (std::FILE* probe = std::fopen(path.c_str(), "rb")) {
    std::fclose(probe);
  } else {
    return importError(path, std::strerror(errno));
  }

  // Sorting by primitive type puts points and lines in meshes of their own, which the loop
  // below skips. (Having Assimp remove them instead turns a file of lines into a failed read
  // with a message about post-processing rather than "no triangles".)
  Assimp::Importer importer;
  importer.SetPropertyInteger(
      AI_CONFIG_PP_RVC_FLAGS,
      aiComponent_NORMALS | aiComponent_TANGENTS_AND_BITANGENTS | aiComponent_COLORS |
          aiComponent_TEXCOORDS | aiComponent_BONEWEIGHTS | aiComponent_ANIMATIONS |
          aiComponent_TEXTURES | aiComponent_LIGHTS | aiComponent_CAMERAS |
          aiComponent_MATERIALS);
  const unsigned int steps = aiProcess_RemoveComponent | aiProcess_Triangulate |
                             aiProcess_PreTransformVertices | aiProcess_SortByPType;
  const aiScene* scene = importer.ReadFile(path, steps);
  if (!scene) {
    std::string reason = importer.GetErrorString();
    if (reason.empty()) reason = "not a mesh file Assimp can read";
    return importError(path, reason);
  }

  std::unordered_map<PositionKey, int, PositionKeyHash> indexOf;
  std::vector<int> remap;
  for (unsigned int m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh* part = scene->mMeshes[m];
    if (!part || !(part->mPrimitiveTypes & aiPrimitiveType_TRIANGLE)) continue;

    remap.assign(part->mNumVertices, -1);
    for (unsigned int f = 0; f < part->mNumFaces; ++f) {
      const aiFace& face = part->mFaces[f];
      if (face.mNumIndices != 3) continue;
      std::array<int, 3> corners{};
      for (unsigned int c = 0; c < 3; ++c) {
        const unsigned int v = face.mIndices[c];
        if (v >= part->mNumVertices) {
          mesh = ImportedMesh{};
          return importError(path, "face " + std::to_string(f) + " of mesh " +
                                       std::to_string(m) + " uses vertex " + std::to_string(v) +
                                       " of " + std::to_string(part->mNumVertices));
        }
        if (remap[v] < 0) {
          const aiVector3D& p = part->mVertices[v];
          if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
            mesh = ImportedMesh{};
            return importError(path, "vertex " + std::to_string(v) + " of mesh " +
                                         std::to_string(m) + " is " + describeVertex(p) +
                                         "; coordinates must be finite");
          }
          if (mesh.vertices.size() >= static_cast<std::size_t>(INT_MAX)) {
            mesh = ImportedMesh{};
            return importError(path, "more than " + std::to_string(INT_MAX) + " vertices");
          }
          const PositionKey key{bitsOf(p.x), bitsOf(p.y), bitsOf(p.z)};
          const auto [it, added] =
              indexOf.try_emplace(key, static_cast<int>(mesh.vertices.size()));
          if (added) {
            mesh.vertices.emplace_back(static_cast<double>(p.x), static_cast<double>(p.y),
                                       static_cast<double>(p.z));
          }
          remap[v] = it->second;
        }
        corners[c] = remap[v];
      }
      if (corners[0] == corners[1] || corners[1] == corners[2] || corners[0] == corners[2]) {
        ++mesh.droppedTriangles;
        continue;
      }
      mesh.triangles.push_back(corners);
    }
  }

  if (mesh.triangles.empty()) {
    const std::size_t dropped = mesh.droppedTriangles;
    mesh = ImportedMesh{};
    return importError(path, dropped ? "all " + std::to_string(dropped) +
                                           " triangles collapse to lines or points"
                                     : std::string("the file holds no triangles"));
  }
  // A vertex used only by dropped triangles goes too, so that every vertex is used.
  if (mesh.droppedTriangles) {
    std::vector<int> newIndex(mesh.vertices.size(), -1);
    for (const auto& t : mesh.triangles)
      for (int v : t) newIndex[static_cast<std::size_t>(v)] = 0;
    std::size_t kept = 0;
    for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
      if (newIndex[v] < 0) continue;
      newIndex[v] = static_cast<int>(kept);
      mesh.vertices[kept++] = mesh.vertices[v];
    }
    mesh.vertices.resize(kept);
    for (auto& t : mesh.triangles)
      for (int& v : t) v = newIndex[static_cast<std::size_t>(v)];
  }
  return MStatus::kSuccess;
}

}  // namespace meshfill
