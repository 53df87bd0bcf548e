#pragma once
// What the fuzz targets share: one input imported as a file of a given format, through the
// same importMesh the program uses (readers that take a path see a file; ours see the bytes).

#include "MeshImport.h"
#include "TempDir.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Assimp 5.2's loaders leak buffers when they reject some files (its ASCII STL loader, which the
// import no longer uses, on any file cut short): not ours to mend, and without this every such
// input would count as a failure.
extern "C" const char* __lsan_default_suppressions() { return "leak:libassimp.so\n"; }

namespace meshfuzz {

// Writes the input to a file with the given extension in this process's own directory (gone
// when the run ends) and imports it. The result is not judged: a crash, an overread or a leak
// is what the sanitizers report.
inline void importAs(const std::uint8_t* data, std::size_t size, const char* extension) {
  static const testfiles::TempDir dir;
  static const std::string path = dir / (std::string("input.") + extension);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return;
  const bool written = std::fwrite(data, 1, size, file) == size;
  if (std::fclose(file) != 0 || !written) return;
  meshfill::ImportedMesh mesh;
  (void)meshfill::importMesh(path, mesh);
}

}  // namespace meshfuzz
