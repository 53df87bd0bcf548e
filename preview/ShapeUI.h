#pragma once
// The preview shapes' drawing classes. Both ask for one wireframe request in the shaded and
// wireframe styles (none in bounding-box or points style, none while meshes are hidden),
// coloured by the shape's display status, and select the whole shape on any pick. They
// differ in what they draw: SampleShapeUI the sample list as points of size 2, VoxelShapeUI
// the voxel record's display list with polygons as outlines.

#include <maya/MPointArray.h>
#include <maya/MPxSurfaceShapeUI.h>

class SampleShapeUI : public MPxSurfaceShapeUI {
public:
  SampleShapeUI() = default;
  ~SampleShapeUI() override;

  // Queues at most one request, carrying the shape's SamplePreviewData (borrowed); with no
  // data, says so on stderr and queues nothing.
  void getDrawRequests(const MDrawInfo& info, bool objectAndActiveOnly,
                       MDrawRequestQueue& queue) override;
  // Draws a request of token 1; ignores any other. Restores the point size it changes.
  // Precondition: the request's data is still alive (the shape was not recomputed since).
  void draw(const MDrawRequest& request, M3dView& view) const override;
  // Selects the whole shape: at the world centre of its box for a single pick, at
  // (0, 0, 0, 1) otherwise. False only when there is no shape.
  bool select(MSelectInfo& selectInfo, MSelectionList& selectionList,
              MPointArray& worldSpaceSelectPts) const override;

  static void* creator();
};

class VoxelShapeUI : public MPxSurfaceShapeUI {
public:
  VoxelShapeUI() = default;
  ~VoxelShapeUI() override;

  // As SampleShapeUI's, carrying the shape's VoxelPreviewGeometry (borrowed).
  void getDrawRequests(const MDrawInfo& info, bool objectAndActiveOnly,
                       MDrawRequestQueue& queue) override;
  // Draws a request of token 1 (calls the record's display list in line polygon mode);
  // ignores any other. Restores the polygon mode afterwards.
  // Precondition: the request's record is still alive, and its display list was compiled in
  // the view's context.
  void draw(const MDrawRequest& request, M3dView& view) const override;
  // As SampleShapeUI's.
  bool select(MSelectInfo& selectInfo, MSelectionList& selectionList,
              MPointArray& worldSpaceSelectPts) const override;

  static void* creator();
};
