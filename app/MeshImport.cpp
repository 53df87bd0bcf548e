// Mesh import: OBJ, PLY, OFF and STL through our own readers (see io/ObjReader.h,
// io/PlyReader.h, io/OffReader.h, io/StlReader.h), every other format through Assimp; then
// our own join of vertices with identical positions across the whole scene. Assimp's joining
// step works per mesh and compares every vertex component, so it neither closes a model split
// into parts nor (with normals present) a per-face STL.

#include "MeshImport.h"

#include "io/ColladaCheck.h"
#include "io/GltfCheck.h"
#include "io/Gzip.h"
#include "io/Nesting.h"
#include "io/ObjReader.h"
#include "io/OffReader.h"
#include "io/PlyReader.h"
#include "io/StlReader.h"
#include "io/Weld.h"
#include "Writers.h"

#include <common/Check.h>

#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>
#include <assimp/MemoryIOWrapper.h>
#include <assimp/config.h>
#include <assimp/mesh.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <sstream>

namespace meshfill {
namespace {

// Readers' reasons can quote the file (Assimp's STL reader echoes whole lines of it): the
// message keeps one short line of printable text, with other bytes shown as '?'.
constexpr std::size_t kMaxReasonLength = 200;

std::string printableReason(std::string_view reason) {
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
    reason.remove_suffix(1);
  std::string out;
  for (char c : reason.substr(0, kMaxReasonLength)) {
    const auto u = static_cast<unsigned char>(c);
    out += u >= 0x20 && u < 0x7f ? c : '?';
  }
  if (reason.size() > kMaxReasonLength) out += "...";
  return out;
}

MStatus importError(const std::string& path, const std::string& reason) {
  return MStatus(MStatus::kFailure, "cannot import '" + path + "': " + printableReason(reason));
}

// Gathers the triangles of the scene's parts, then joins their vertices (see io/Weld.h):
// positions(v) gives the position of the part's vertex v, triangles(visit) calls
// visit(a, b, c) for each of its triangles. What is refused is what a pass over the corners in
// order would meet first: an index outside its part, or a used vertex that is not finite or
// lies beyond kMaxCoordinate.
class Joiner {
public:
  Joiner(const std::string& path, ImportedMesh& mesh) : path_(path), mesh_(mesh) {}

  template <typename Position, typename Triangles>
  MStatus addPart(std::size_t part, std::size_t vertexCount, Position position,
                  Triangles triangles) {
    const std::size_t offset = positions_.size();
    if (vertexCount > UINT32_MAX - offset)
      return importError(path_, "more than " + std::to_string(UINT32_MAX) + " vertices");
    parts_.push_back({part, offset});
    positions_.resize(offset + vertexCount);
    for (std::size_t v = 0; v < vertexCount; ++v) positions_[offset + v] = position(v);
    std::size_t outside = SIZE_MAX;  // the first index outside the part
    triangles([&](std::size_t a, std::size_t b, std::size_t c) {
      for (const std::size_t v : {a, b, c}) {
        if (outside != SIZE_MAX) return;
        if (v >= vertexCount) {
          outside = v;
          return;
        }
        corners_.push_back(static_cast<std::uint32_t>(offset + v));
      }
    });
    if (outside == SIZE_MAX) return MStatus::kSuccess;
    // A used vertex before it would have been refused first.
    if (MStatus earlier = checkVertices(io::firstUses(positions_.size(), corners_)); !earlier)
      return earlier;
    return importError(path_, "a face of mesh " + std::to_string(part) + " uses vertex " +
                                  std::to_string(outside) + " of " + std::to_string(vertexCount));
  }

  // Joins what the parts hold into the mesh: vertices by first use, triangles in order, those
  // that joining collapses dropped and counted.
  MStatus finish() {
    const std::vector<std::uint64_t> firstUse = io::firstUses(positions_.size(), corners_);
    if (MStatus status = checkVertices(firstUse); !status) return status;
    const io::Welded welded = io::weldByPosition(positions_, firstUse);
    if (welded.source.size() > static_cast<std::size_t>(INT_MAX))
      return importError(path_, "more than " + std::to_string(INT_MAX) + " vertices");
    mesh_.vertices.resize(welded.source.size());
    io::forChunks(welded.source.size(), [&](std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k != end; ++k) {
        const auto& p = positions_[welded.source[k]];
        mesh_.vertices[k] = MPoint(p[0], p[1], p[2]);
      }
    });
    mesh_.triangles.reserve(corners_.size() / 3);
    for (std::size_t c = 0; c + 2 < corners_.size(); c += 3) {
      const std::array<int, 3> t = {static_cast<int>(welded.joined[corners_[c]]),
                                    static_cast<int>(welded.joined[corners_[c + 1]]),
                                    static_cast<int>(welded.joined[corners_[c + 2]])};
      if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) {
        ++mesh_.droppedTriangles;
        continue;
      }
      mesh_.triangles.push_back(t);
    }
    return MStatus::kSuccess;
  }

private:
  struct Part {
    std::size_t number, offset;  // the scene's mesh number, its first vertex here
  };

  // The used vertex of earliest first use whose position is refused, as an error.
  MStatus checkVertices(const std::vector<std::uint64_t>& firstUse) const {
    const auto refused = [](const std::array<double, 3>& p) {
      return !(std::fabs(p[0]) <= kMaxCoordinate && std::fabs(p[1]) <= kMaxCoordinate &&
               std::fabs(p[2]) <= kMaxCoordinate);  // NaN too
    };
    // The earliest refused vertex: per chunk, then the earliest of the chunks'.
    std::atomic<std::uint64_t> earliest{io::kUnused};
    io::forChunks(positions_.size(), [&](std::size_t begin, std::size_t end) {
      std::uint64_t best = io::kUnused;
      for (std::size_t v = begin; v != end; ++v)
        if (firstUse[v] < best && refused(positions_[v])) best = firstUse[v];
      for (std::uint64_t seen = earliest.load(); best < seen;)
        if (earliest.compare_exchange_weak(seen, best)) break;
    });
    if (earliest == io::kUnused) return MStatus::kSuccess;
    const std::size_t worst = corners_[earliest];
    const auto part = std::prev(std::upper_bound(
        parts_.begin(), parts_.end(), worst,
        [](std::size_t v, const Part& p) { return v < p.offset; }));
    const auto& p = positions_[worst];
    std::ostringstream text;
    text << "vertex " << worst - part->offset << " of mesh " << part->number << " is (" << p[0]
         << ", " << p[1] << ", " << p[2] << "); coordinates must ";
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
      text << "be finite";
    else
      text << "lie within +-" << kMaxCoordinate
           << " (2^39), what single-precision ray casting can carry";
    return importError(path_, text.str());
  }

  const std::string& path_;
  ImportedMesh& mesh_;
  std::vector<Part> parts_;
  std::vector<std::array<double, 3>> positions_;  // all parts' vertices, one after another
  std::vector<std::uint32_t> corners_;             // three a triangle, into positions_
};

// The bytes of the regular file at `path` (through any links), from one descriptor: opened
// without blocking (a FIFO opens at once, and is refused with a device or a directory by what
// fstat says of that descriptor), so that a path swapped between a check and a read can
// neither block the read for good nor make it read without end. The message is the reason
// alone.
MStatus readRegularFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return MStatus(MStatus::kFailure, std::strerror(errno));
  const auto fail = [&](const std::string& reason) {
    ::close(fd);
    bytes.clear();
    return MStatus(MStatus::kFailure, reason);
  };
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(std::strerror(errno));
  if (S_ISDIR(info.st_mode)) return fail(std::strerror(EISDIR));
  // A device, pipe or socket (/dev/zero, /dev/urandom) has no size to check counts against and
  // may never end: only regular files are read.
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");
  bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) bytes.resize(std::max<std::size_t>(2 * got, 4096));
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  ::close(fd);
  return MStatus::kSuccess;
}

// OBJ, PLY and OFF: the whole file's bytes parsed by our own reader.
MStatus importOwn(const std::string& path, std::string_view bytes,
                  MStatus (*read)(std::string_view, PlyMesh&), Joiner& joiner) {
  PlyMesh ply;
  if (MStatus status = read(bytes, ply); !status)
    return importError(path, status.errorString().str());
  return joiner.addPart(
      0, ply.positions.size(), [&](std::size_t v) { return ply.positions[v]; },
      [&](const auto& visit) {
        for (const auto& t : ply.triangles) visit(t[0], t[1], t[2]);
      });
}

// The file system Assimp sees beside bytes in memory: none. An OBJ's material library or a
// glTF's buffer would otherwise be looked up relative to the working directory, not the
// file's (glTF buffers that name files are refused before this; materials are not read).
class NoFiles : public Assimp::IOSystem {
public:
  bool Exists(const char*) const override { return false; }
  char getOsSeparator() const override { return '/'; }
  Assimp::IOStream* Open(const char*, const char*) override { return nullptr; }
  void Close(Assimp::IOStream* file) override { delete file; }
};

// The file system Assimp sees beside a file: the file itself is the bytes already read, and
// any other it names (a material library) is read as the file is, regular files only, in
// full before the reader sees it.
class FileInMemory : public Assimp::IOSystem {
public:
  FileInMemory(const std::string& path, std::string_view bytes) : path_(path), bytes_(bytes) {}
  bool Exists(const char* file) const override {
    struct stat info {};
    return file == path_ || (::stat(file, &info) == 0 && S_ISREG(info.st_mode));
  }
  char getOsSeparator() const override { return '/'; }
  Assimp::IOStream* Open(const char* file, const char* mode) override {
    if (std::string_view(mode).find_first_of("wa+") != std::string_view::npos) return nullptr;
    if (file == path_) {
      return new Assimp::MemoryIOStream(reinterpret_cast<const std::uint8_t*>(bytes_.data()),
                                        bytes_.size());
    }
    std::string other;
    if (!readRegularFile(file, other)) return nullptr;
    auto* copy = new std::uint8_t[other.size()];
    std::memcpy(copy, other.data(), other.size());
    return new Assimp::MemoryIOStream(copy, other.size(), true);
  }
  void Close(Assimp::IOStream* file) override { delete file; }

private:
  std::string path_;
  std::string_view bytes_;
};

// Assimp reads the file at `path`, whose bytes are `file`, or, when `unpacked` is given, those
// bytes as a file of the format `extension` (empty: Assimp guesses from the bytes) with no
// other file in reach.
MStatus importWithAssimp(const std::string& path, std::string_view file,
                         const std::string* unpacked, const std::string& extension,
                         Joiner& joiner) {
  Assimp::Importer importer;
  // The importer owns the handler.
  if (unpacked)
    importer.SetIOHandler(new NoFiles);
  else
    importer.SetIOHandler(new FileInMemory(path, file));
  importer.SetPropertyInteger(
      AI_CONFIG_PP_RVC_FLAGS,
      aiComponent_NORMALS | aiComponent_TANGENTS_AND_BITANGENTS | aiComponent_COLORS |
          aiComponent_TEXCOORDS | aiComponent_BONEWEIGHTS | aiComponent_ANIMATIONS |
          aiComponent_TEXTURES | aiComponent_LIGHTS | aiComponent_CAMERAS |
          aiComponent_MATERIALS);
  // Validation first: some loaders leave broken data for a cut-short file (faces without
  // indices), on which the later steps would stop the process with a failed assertion.
  // Sorting by primitive type puts points and lines in meshes of their own, which the loop
  // below skips; having Assimp remove them instead would turn a file of lines into a failed
  // read with a message about post-processing rather than "no triangles".
  const unsigned int steps = aiProcess_ValidateDataStructure | aiProcess_RemoveComponent |
                             aiProcess_Triangulate | aiProcess_PreTransformVertices |
                             aiProcess_SortByPType;
  const aiScene* scene = nullptr;
  std::string thrown;
  try {
    scene = unpacked ? importer.ReadFileFromMemory(unpacked->data(), unpacked->size(), steps,
                                                   extension.c_str())
                     : importer.ReadFile(path, steps);
  } catch (const std::bad_alloc&) {
    throw;  // the caller reports memory
  } catch (const std::exception& e) {
    // Assimp turns only its own errors into a message; some readers let a standard
    // library exception out on malformed input.
    thrown = std::string("Assimp's reader failed: ") + e.what();
  }
  if (!scene) {
    std::string reason = thrown.empty() ? importer.GetErrorString() : thrown;
    if (reason.empty()) reason = "not a mesh file Assimp can read";
    // From memory Assimp names a file of its own; the message speaks of the unpacked one.
    const std::string own = std::string(AI_MEMORYIO_MAGIC_FILENAME) + "." + extension;
    for (std::size_t at; unpacked && (at = reason.find(own)) != std::string::npos;)
      reason.replace(at, own.size(), "the unpacked file");
    return importError(path, reason);
  }
  for (unsigned int m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh* part = scene->mMeshes[m];
    if (!part || !(part->mPrimitiveTypes & aiPrimitiveType_TRIANGLE)) continue;
    MStatus status = joiner.addPart(
        m, part->mNumVertices,
        [&](std::size_t v) {
          const aiVector3D& p = part->mVertices[v];
          return std::array<double, 3>{static_cast<double>(p.x), static_cast<double>(p.y),
                                       static_cast<double>(p.z)};
        },
        [&](const auto& visit) {
          for (unsigned int f = 0; f < part->mNumFaces; ++f) {
            const aiFace& face = part->mFaces[f];
            if (face.mNumIndices == 3)
              visit(face.mIndices[0], face.mIndices[1], face.mIndices[2]);
          }
        });
    if (!status) return status;
  }
  return MStatus::kSuccess;
}

// Drops the vertices that only dropped triangles used, so that every vertex is used.
void removeUnusedVertices(ImportedMesh& mesh) {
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

// The end of an import that read with `status`: an empty mesh on failure or with no triangle
// left, else the vertices of dropped triangles removed.
MStatus finishImport(const std::string& path, const MStatus& status, const char* noTriangles,
                     ImportedMesh& mesh) {
  if (!status) {
    mesh = ImportedMesh{};
    return status;
  }
  if (mesh.triangles.empty()) {
    const std::size_t dropped = mesh.droppedTriangles;
    mesh = ImportedMesh{};
    return importError(path, dropped ? "all " + std::to_string(dropped) +
                                           " triangles collapse to lines or points"
                                     : std::string(noTriangles));
  }
  if (mesh.droppedTriangles) removeUnusedVertices(mesh);
  return MStatus::kSuccess;
}

// Assimp's readers recurse on the file's structure, which the checks bound to kMaxNesting
// levels: files at the bound take up to 2 MB of stack (Collada and AC3D; more under the
// sanitizers), so the import runs on a thread of its own with 32 times that, whatever stack
// the caller has (a Python thread's, or a worker's).
constexpr std::size_t kImportStackBytes = std::size_t{64} << 20;

struct ImportJob {
  const std::string* path;
  ImportedMesh* mesh;
  MStatus status;
  std::exception_ptr error;  // an allocation that failed, carried to the caller
};

MStatus importHere(const std::string& path, ImportedMesh& mesh);

void* runImport(void* argument) {
  auto* job = static_cast<ImportJob*>(argument);
  try {
    job->status = importHere(*job->path, *job->mesh);
  } catch (...) {
    job->error = std::current_exception();
  }
  return nullptr;
}

}  // namespace

MStatus importMesh(const std::string& path, ImportedMesh& mesh) {
  mesh = ImportedMesh{};
  ImportJob job{&path, &mesh, MStatus::kSuccess, nullptr};
  pthread_attr_t attributes;
  if (int error = ::pthread_attr_init(&attributes); error != 0)
    return importError(path, std::string("no thread to read it on: ") + std::strerror(error));
  int error = ::pthread_attr_setstacksize(&attributes, kImportStackBytes);
  pthread_t thread{};
  if (error == 0) error = ::pthread_create(&thread, &attributes, runImport, &job);
  ::pthread_attr_destroy(&attributes);
  if (error != 0)
    return importError(path, std::string("no thread to read it on: ") + std::strerror(error));
  MF_CHECK_EQ(::pthread_join(thread, nullptr), 0);
  if (job.error) std::rethrow_exception(job.error);
  return job.status;
}

namespace {

MStatus importHere(const std::string& path, ImportedMesh& mesh) {

  // Read once, from one descriptor (a missing file, a directory or no regular file named by
  // what the system says); every reader below sees these bytes.
  std::string file;
  if (MStatus status = readRegularFile(path, file); !status)
    return importError(path, status.errorString().str());
  // A gzipped file is unpacked into memory (see io/Gzip.h), and read as the file named
  // without its ".gz" would be.
  const bool gzipped = io::hasGzipSuffix(path);
  std::string unpacked;
  if (gzipped) {
    if (MStatus status = io::inflateGzip(file, io::processGzipCap(), unpacked); !status)
      return importError(path, status.errorString().str());
    if (unpacked.empty()) return importError(path, "it unpacks to no bytes");
    std::string().swap(file);
  }
  const std::string_view bytes = gzipped ? std::string_view(unpacked) : std::string_view(file);
  const std::string_view head = bytes.substr(0, 256);

  Joiner joiner(path, mesh);
  const std::string extension =
      lowerExtension(gzipped ? std::string(io::withoutGzipSuffix(path)) : path);
  MStatus status;
  if (extension == "ply" || looksLikePly(head)) {
    status = importOwn(path, bytes, readPly, joiner);
  } else if (extension == "obj") {
    status = importOwn(path, bytes, readObj, joiner);
  } else if (extension == "off" || looksLikeOff(head)) {
    status = importOwn(path, bytes, readOff, joiner);
  } else if (extension == "stl") {
    status = importOwn(path, bytes, readStl, joiner);
  } else {
    // Checked before Assimp opens it: glTF whole (see io/GltfCheck.h), the other formats whose
    // readers recurse on the file's structure for its depth (see io/Nesting.h).
    const NestingKind nesting = nestingKindOf(extension, head);
    if (nesting != NestingKind::kNone) {
      MStatus checked = nesting == NestingKind::kJson ? checkGltf(path, bytes, !gzipped)
                                                      : checkNesting(nesting, bytes);
      if (checked && nesting == NestingKind::kXml && isCollada(extension, bytes))
        checked = checkCollada(bytes);
      if (!checked) return importError(path, checked.errorString().str());
    }
    // Zipped Collada would reach Assimp's reader unchecked.
    if (extension == "zae") return importError(path, "zipped Collada is not read; unzip it");
    status = importWithAssimp(path, file, gzipped ? &unpacked : nullptr, extension, joiner);
  }
  if (status) status = joiner.finish();
  return finishImport(path, status, "the file holds no triangles", mesh);
}

}  // namespace

MStatus importArrays(const std::string& name, std::span<const std::array<double, 3>> positions,
                     std::span<const std::array<std::int64_t, 3>> triangles, ImportedMesh& mesh) {
  mesh = ImportedMesh{};
  for (std::size_t f = 0; f < triangles.size(); ++f) {
    for (const std::int64_t v : triangles[f]) {
      if (v < 0 || static_cast<std::uint64_t>(v) >= positions.size()) {
        return importError(name, "face " + std::to_string(f) + " uses vertex " +
                                     std::to_string(v) + " of " +
                                     std::to_string(positions.size()));
      }
    }
  }
  Joiner joiner(name, mesh);
  MStatus status = joiner.addPart(
      0, positions.size(), [&](std::size_t v) { return positions[v]; },
      [&](const auto& visit) {
        for (const auto& t : triangles) {
          visit(static_cast<std::size_t>(t[0]), static_cast<std::size_t>(t[1]),
                static_cast<std::size_t>(t[2]));
        }
      });
  if (status) status = joiner.finish();
  return finishImport(name, status, "the arrays hold no triangles", mesh);
}

}  // namespace meshfill
