// Compiling a voxel list into a display list, and the reference counting of the record.

#include "preview/VoxelPreviewData.h"

#include <common/Check.h>
#include <host/DisplayLists.h>

#include <GL/glew.h>

MTypeId VoxelPreviewDataWrapper::id(0x80101);
MString VoxelPreviewDataWrapper::typeName("VoxelPreviewData");

namespace {

// One vertex of a voxel's outline: texture coordinates, and for each axis whether the
// coordinate comes from the minimum (0) or the maximum (1) corner.
struct OutlineVertex {
  float s, t;
  int x, y, z;
};

// Five quads: y = y0, z = z1, z = z0, x = x1, x = x0. None lies in y = y1; drawn as lines,
// the five still trace all twelve edges of the box.
constexpr OutlineVertex kOutline[20] = {
    {1, 1, 0, 0, 0}, {0, 1, 1, 0, 0}, {0, 0, 1, 0, 1}, {1, 0, 0, 0, 1},  // y = y0
    {0, 0, 0, 0, 1}, {1, 0, 1, 0, 1}, {1, 1, 1, 1, 1}, {0, 1, 0, 1, 1},  // z = z1
    {1, 0, 0, 0, 0}, {1, 1, 0, 1, 0}, {0, 1, 1, 1, 0}, {0, 0, 1, 0, 0},  // z = z0
    {1, 0, 1, 0, 0}, {1, 1, 1, 1, 0}, {0, 1, 1, 1, 1}, {0, 0, 1, 0, 1},  // x = x1
    {0, 0, 0, 0, 0}, {1, 0, 0, 0, 1}, {1, 1, 0, 1, 1}, {0, 1, 0, 1, 0},  // x = x0
};

}  // namespace

VoxelPreviewGeometry::VoxelPreviewGeometry(const MPointArray& voxels) {
  displayList = glGenLists(1);
  bounds.clear();
  glNewList(displayList, GL_COMPILE);
  glBegin(GL_QUADS);
  const unsigned int voxelCount = voxels.length() / 2;
  for (unsigned int i = 0; i < voxelCount; ++i) {
    const MPoint& lo = voxels[2 * i];
    const MPoint& hi = voxels[2 * i + 1];
    bounds.expand(lo);
    bounds.expand(hi);
    const float xs[2] = {static_cast<float>(lo.x), static_cast<float>(hi.x)};
    const float ys[2] = {static_cast<float>(lo.y), static_cast<float>(hi.y)};
    const float zs[2] = {static_cast<float>(lo.z), static_cast<float>(hi.z)};
    for (const OutlineVertex& v : kOutline) {
      glTexCoord2f(v.s, v.t);
      glVertex3f(xs[v.x], ys[v.y], zs[v.z]);
    }
  }
  glEnd();
  glEndList();
}

VoxelPreviewGeometry::~VoxelPreviewGeometry() { host::deleteDisplayListLater(displayList); }

VoxelPreviewDataWrapper::~VoxelPreviewDataWrapper() { releaseGeometry(); }

void* VoxelPreviewDataWrapper::creator() { return new VoxelPreviewDataWrapper(); }

void VoxelPreviewDataWrapper::copy(const MPxData& source) {
  if (source.typeId() != typeId()) return;
  share(static_cast<const VoxelPreviewDataWrapper&>(source).geometry);
}

void VoxelPreviewDataWrapper::share(VoxelPreviewGeometry* record) {
  // Take the new reference before dropping the old one: the two may be the same record.
  if (record) ++record->refCount;
  releaseGeometry();
  geometry = record;
}

void VoxelPreviewDataWrapper::releaseGeometry() {
  if (geometry) {
    MF_CHECK_GE(geometry->refCount, 1);
    if (--geometry->refCount == 0) delete geometry;
  }
  geometry = nullptr;
}

MTypeId VoxelPreviewDataWrapper::typeId() const { return id; }

MString VoxelPreviewDataWrapper::name() const { return typeName; }
