/*
 * Queues viewport draw requests for the two preview shapes, draws them with OpenGL and answers
 * picks. Drawing takes two steps: getDrawRequests pulls the shape's data, which computes a dirty
 * output, and queues a pointer to it; draw later takes that pointer back out of the request and
 * issues the OpenGL calls. Both classes go through the same helpers for queuing, unpacking and
 * picking, and differ in the data type and the drawing calls. Picking never pulls the data: it
 * uses the box the shape already holds.
 */
#include "preview/ShapeUI.h"

#include "preview/SampleShape.h"
#include "preview/VoxelShape.h"

#include <common/Check.h>
#include <maya/M3dView.h>
#include <maya/MBoundingBox.h>
#include <maya/MDagPath.h>
#include <maya/MDrawData.h>
#include <maya/MDrawInfo.h>
#include <maya/MDrawRequest.h>
#include <maya/MDrawRequestQueue.h>
#include <maya/MPxSurfaceShape.h>
#include <maya/MSelectInfo.h>
#include <maya/MSelectionList.h>
#include <maya/MSelectionMask.h>

#include <GL/glew.h>

#include <iostream>

namespace {

// Set by queueRequest and tested by drawnData, so the two must agree or draw skips the request.
constexpr int kDrawToken = 1;

// Queues the one request both drawing classes make, carrying `geometry`.
void queueRequest(MPxSurfaceShapeUI& ui, const void* geometry, const MDrawInfo& info,
                  MDrawRequestQueue& queue) {
  const M3dView::DisplayStyle style = info.displayStyle();
  const M3dView::DisplayStatus status = info.displayStatus();

  // Visibility follows the view's mesh filter, while picking goes by the NURBS surface mask in
  // selectWholeShape; changing one does not change the other.
  if (!info.objectDisplayStatus(M3dView::kDisplayMeshes)) return;
  // Nothing is drawn in bounding-box or points style.
  if (style != M3dView::kFlatShaded && style != M3dView::kGouraudShaded &&
      style != M3dView::kWireFrame)
    return;

  MDrawData data;
  MDrawRequest request = info.getPrototype(ui);
  ui.getDrawData(geometry, data);
  request.setDrawData(data);
  request.setToken(kDrawToken);
  // Replaces the view's own style, so a shaded view gets the same wireframe request.
  request.setDisplayStyle(M3dView::kWireFrame);
  // Statuses not listed keep the prototype's colour.
  switch (status) {
    // The number is an index into the palette named beside it, so the two change together.
    case M3dView::kActive: request.setColor(15, M3dView::kActiveColors); break;
    case M3dView::kDormant: request.setColor(4, M3dView::kDormantColors); break;
    case M3dView::kHilite: request.setColor(17, M3dView::kActiveColors); break;
    case M3dView::kLead: request.setColor(18, M3dView::kActiveColors); break;
    case M3dView::kActiveAffected: request.setColor(8, M3dView::kActiveColors); break;
    default: break;
  }
  queue.add(request);
}

// Selects the whole shape; the pick makes no hit test of its own.
bool selectWholeShape(const MPxSurfaceShape* shape, MSelectInfo& selectInfo,
                      MSelectionList& selectionList, MPointArray& worldSpaceSelectPts) {
  if (!shape) return false;
  const MSelectionMask mask(MSelectionMask::kSelectNurbsSurfaces);  // selection type 12
  const MDagPath path = selectInfo.selectPath();
  MSelectionList item;
  // The null component stands for the whole object.
  item.add(path, MObject::kNullObj, false);

  MPoint point(0.0, 0.0, 0.0, 1.0);
  if (selectInfo.singleSelection()) {
    point = shape->boundingBox().center();
    // The box is in object space and the pick point in world space: a box from (0, 0, 0) to (2, 4,
    // 6) has its centre at (1, 2, 3), which under a move by (10, 0, 0) becomes (11, 2, 3).
    point *= path.inclusiveMatrix();
  }
  selectInfo.addSelection(item, point, selectionList, worldSpaceSelectPts, mask, false);
  return true;
}

// The payload of a request of token 1, which getDrawRequests queues only with data.
template <typename T>
const T* drawnData(const MDrawRequest& request) {
  if (request.token() != kDrawToken) return nullptr;
  // The payload travels as an untyped pointer, so T must be exactly the type getDrawRequests
  // queued; the cast cannot detect a mismatch.
  const auto* data = static_cast<const T*>(request.drawData().geometry());
  MF_CHECK(data != nullptr);
  return data;
}

}  // namespace

// ---- SampleShapeUI

SampleShapeUI::~SampleShapeUI() = default;

void* SampleShapeUI::creator() { return new SampleShapeUI(); }

void SampleShapeUI::getDrawRequests(const MDrawInfo& info, bool /*objectAndActiveOnly*/,
                                    MDrawRequestQueue& queue) {
  auto* shape = static_cast<SampleShape*>(surfaceShape());
  const SamplePreviewData* data = shape ? shape->getData() : nullptr;
  if (!data) {
    std::cerr << "NO DrawRequest for SampleShapeUI\n";
    return;
  }
  queueRequest(*this, data, info, queue);
}

void SampleShapeUI::draw(const MDrawRequest& request, M3dView& view) const {
  const SamplePreviewData* data = drawnData<SamplePreviewData>(request);
  if (!data) return;
  view.beginGL();
  GLfloat pointSize = 1.0f;
  // Read before glBegin, since OpenGL allows no state queries between glBegin and glEnd.
  glGetFloatv(GL_POINT_SIZE, &pointSize);
  glPointSize(2.0f);
  glBegin(GL_POINTS);
  for (const MPoint& p : data->points) glVertex3d(p.x, p.y, p.z);
  glEnd();
  glPointSize(pointSize);
  view.endGL();
}

bool SampleShapeUI::select(MSelectInfo& selectInfo, MSelectionList& selectionList,
                           MPointArray& worldSpaceSelectPts) const {
  return selectWholeShape(surfaceShape(), selectInfo, selectionList, worldSpaceSelectPts);
}

// ---- VoxelShapeUI

VoxelShapeUI::~VoxelShapeUI() = default;

void* VoxelShapeUI::creator() { return new VoxelShapeUI(); }

void VoxelShapeUI::getDrawRequests(const MDrawInfo& info, bool /*objectAndActiveOnly*/,
                                   MDrawRequestQueue& queue) {
  auto* shape = static_cast<VoxelShape*>(surfaceShape());
  // A dirty output compiles its display list during this call, so a context must already be
  // current here, ahead of draw's beginGL.
  const VoxelPreviewGeometry* geometry = shape ? shape->getData() : nullptr;
  if (!geometry) {
    std::cerr << "NO DrawRequest for VoxelShapeUI\n";
    return;
  }
  queueRequest(*this, geometry, info, queue);
}

void VoxelShapeUI::draw(const MDrawRequest& request, M3dView& view) const {
  const VoxelPreviewGeometry* geometry = drawnData<VoxelPreviewGeometry>(request);
  if (!geometry) return;
  view.beginGL();
  // Restored after the list, so that a voxelization pass later in this context (which needs
  // filled triangles) and any other drawing find the mode as it was.
  GLint polygonMode[2] = {GL_FILL, GL_FILL};
  // Gives two values, the front mode and then the back mode, hence the array of two.
  glGetIntegerv(GL_POLYGON_MODE, polygonMode);
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  // The list holds only quads and their coordinates, not a polygon mode, so the line mode set just
  // before decides that they show as edges.
  glCallList(geometry->displayList);
  // Front and back are restored separately because they may have differed: a saved {GL_FILL,
  // GL_LINE} could not be put back with one GL_FRONT_AND_BACK call.
  glPolygonMode(GL_FRONT, static_cast<GLenum>(polygonMode[0]));
  glPolygonMode(GL_BACK, static_cast<GLenum>(polygonMode[1]));
  view.endGL();
}

bool VoxelShapeUI::select(MSelectInfo& selectInfo, MSelectionList& selectionList,
                          MPointArray& worldSpaceSelectPts) const {
  return selectWholeShape(surfaceShape(), selectInfo, selectionList, worldSpaceSelectPts);
}
