#pragma once
// The voxel preview's geometry: VoxelPreviewGeometry, one compiled display list of a voxel
// list with its box, shared by reference count among the VoxelPreviewDataWrapper objects that
// hold it. A VoxelPreview shape keeps one wrapper on its `output`; copies of that wrapper (the
// host makes one when the data crosses a connection) share the record instead of compiling
// the list again.

#include <maya/MBoundingBox.h>
#include <maya/MPointArray.h>
#include <maya/MPxGeometryData.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include <cstdint>

// Not copyable: the display-list name belongs to one record.
struct VoxelPreviewGeometry {
  // Compiles `voxels` (a voxel list: elements 2i and 2i + 1 are the minimum and maximum
  // corner of voxel i; a last element without a partner is ignored) into a new display list
  // of five quads a voxel, with `refCount` 0.
  // Precondition: an OpenGL context is current; the list is compiled into it.
  explicit VoxelPreviewGeometry(const MPointArray& voxels);
  // Makes no OpenGL call (the compiling context need not be current now): the list name is
  // handed to the host, which deletes it when its context is next current.
  ~VoxelPreviewGeometry();
  VoxelPreviewGeometry(const VoxelPreviewGeometry&) = delete;
  VoxelPreviewGeometry& operator=(const VoxelPreviewGeometry&) = delete;

  std::uint32_t displayList = 0;
  std::int32_t refCount = 0;  // sharing wrappers; plain, not atomic: one thread uses it
  MBoundingBox bounds;        // every corner of every voxel compiled
};

class VoxelPreviewDataWrapper : public MPxGeometryData {
public:
  VoxelPreviewDataWrapper() = default;
  ~VoxelPreviewDataWrapper() override;  // releases the record

  // Shares the source's record (or its lack of one) when the source is a
  // VoxelPreviewDataWrapper; leaves this object unchanged otherwise. Copying from itself or
  // from a wrapper of the same record keeps the record alive with its count unchanged.
  void copy(const MPxData& source) override;
  MTypeId typeId() const override;
  MString name() const override;

  // Takes a reference to `record` (null: none) in place of this object's own, taking the new
  // one first, so sharing the record already held keeps it alive with its count unchanged.
  void share(VoxelPreviewGeometry* record);

  // Drops this object's reference to its record, freeing the record when it was the last;
  // `geometry` is null afterwards.
  void releaseGeometry();

  static void* creator();

  static MTypeId id;        // 0x80101
  static MString typeName;  // "VoxelPreviewData"

  VoxelPreviewGeometry* geometry = nullptr;
};
