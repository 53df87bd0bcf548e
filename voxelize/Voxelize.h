#pragma once
// The voxelization pass: a closed mesh into its solid voxels with one off-screen OpenGL draw.
//
// The mesh is seen straight down the z axis by an orthographic camera whose view volume is
// its bounding box, cut into nx columns, ny rows and nz slices. The target has one
// GL_RGBA32UI pixel per column and row; every fragment XORs the slice mask of its depth into
// its pixel (DepthProgram.h, SliceMasks.h). Since a closed surface is crossed an even number
// of times along every line of sight, bit s of a pixel ends up set exactly when the level
// maxZ - (s + 1) vz of the pixel's centre line lies inside the mesh. The target is read back
// and decoded into the voxel list (VoxelGrid.h). Every OpenGL object is made and deleted
// within one call.

#include <maya/MFnMesh.h>
#include <maya/MPointArray.h>

namespace voxelization {

// Fills `voxels` with the voxel list of `mesh` on a grid of resX x resY x resZ cells, each
// request limited to 1..128. `voxels` is emptied first; it stays empty for a mesh with no
// vertices or no triangles, and for a mesh whose box is flat along an axis (with one warning
// line on stderr). Needs a current OpenGL compatibility context; where none is current (or
// the host has none, or the driver cannot carry the masks bit for bit) the same list is
// computed on the CPU, which is said once per process on stderr. So is it for a box whose
// grid single precision cannot hold (reportSinglePrecisionShort, VoxelGrid.h: far from the
// origin for its size, tiny or huge), with one line on stderr for each such pass. OpenGL
// errors on the way are printed ("OpenGL Error: ...") and the pass goes on. Returns false, leaving `voxels`
// untouched, only when a buffer cannot be mapped for writing; true otherwise.
// Precondition: `mesh` may be attached to no mesh (then it has no vertices).
bool voxelize(MFnMesh& mesh, int resX, int resY, int resZ, MPointArray& voxels);

// Tests: makes the next passes behave as if glMapBuffer gave no pointer for that buffer.
enum class MapFailure { kNone, kVertexBuffer, kIndexBuffer };
void failBufferMapping(MapFailure which);

// Benchmarks: when set, each GPU pass adds the seconds of its phases here. Timing waits for
// the draw to finish (glFinish) before the read-back, which an untimed pass leaves to
// glGetTexImage.
struct PassTimings {
  double setup = 0.0;     // glewInit to the render state: program, objects, uploads
  double draw = 0.0;      // the draw, finished
  double readBack = 0.0;  // glGetTexImage
  double decode = 0.0;    // masks to the voxel list
  double cleanUp = 0.0;   // state restored, objects deleted
  int passes = 0;
};
void recordPassTimings(PassTimings* timings);

}  // namespace voxelization

// The module's nodes call the pass by its plain name.
using voxelization::voxelize;
