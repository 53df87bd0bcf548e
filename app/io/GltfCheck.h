#pragma once
// Checks of a glTF file (JSON .gltf or binary .glb) before Assimp reads it. Assimp 5.2 reads
// past its buffers on sparse accessors, allocates what a GLB chunk header declares, opens any
// path a buffer's URI names (a FIFO blocks it for good) and calls broken JSON "no suitable
// reader", and drops the faces whose indices lie outside their vertices without a word. Here
// the container's lengths are checked against the file's size, the JSON is parsed, sparse
// accessors are refused, every external buffer must be a regular file (beside the glTF file)
// at least as long as its declared byteLength, every accessor's elements must lie within its
// buffer view and every view within its buffer, and every index of a primitive must name one
// of its vertices.

#include <maya/MStatus.h>

#include <string>
#include <string_view>

namespace meshfill {

// Whether `bytes` starts like a GLB container ("glTF" magic).
bool looksLikeGlb(std::string_view bytes);

// Checks the whole file's bytes; `path` locates relative buffer URIs. Without
// `externalBuffers` (bytes that Assimp reads from memory, where a relative URI would not
// resolve beside `path`) a buffer that names a file is refused. On failure the message says
// what is wrong and where (a byte offset, or the accessor or buffer's index), without the
// file's name.
MStatus checkGltf(const std::string& path, std::string_view bytes, bool externalBuffers = true);

}  // namespace meshfill
