#pragma once
// Base class of a shape's drawing class. The host makes one beside each plug-in shape node
// (with the factory given to MFnPlugin::registerShape) and deletes it just before the node.
//
// A view's refresh first asks every visible shape's drawing class for draw requests
// (getDrawRequests, which may evaluate the graph), then draws: for each queued request it
// sets the request's colour (glColor4f), loads the view's camera times the inclusive matrix
// of the request's path on the modelview, and calls draw. A pick calls select.

#include <maya/MDrawData.h>
#include <maya/MPointArray.h>

class M3dView;
class MDrawInfo;
class MDrawRequest;
class MDrawRequestQueue;
class MPxSurfaceShape;
class MSelectInfo;
class MSelectionList;
class MTextureEditorDrawInfo;

class MPxSurfaceShapeUI {
public:
  MPxSurfaceShapeUI() = default;
  virtual ~MPxSurfaceShapeUI() = default;
  MPxSurfaceShapeUI(const MPxSurfaceShapeUI&) = delete;
  MPxSurfaceShapeUI& operator=(const MPxSurfaceShapeUI&) = delete;

  // Adds the requests to draw the shape as `info` asks. Default: adds none.
  virtual void getDrawRequests(const MDrawInfo& info, bool objectAndActiveOnly,
                               MDrawRequestQueue& queue);
  // Draws one request made by getDrawRequests, between view.beginGL() and view.endGL().
  // Default: draws nothing.
  virtual void draw(const MDrawRequest& request, M3dView& view) const;
  // Adds what the pick selects with MSelectInfo::addSelection; returns whether anything was.
  // Default: false.
  virtual bool select(MSelectInfo& selectInfo, MSelectionList& selectionList,
                      MPointArray& worldSpaceSelectPts) const;
  // UV-editor drawing; the stand-in never calls these. Defaults: false, nothing, false.
  virtual bool canDrawUV() const;
  virtual void drawUV(M3dView& view, const MTextureEditorDrawInfo& info) const;
  virtual bool selectUV(M3dView& view, int selectionType, int xmin, int ymin, int xmax,
                        int ymax, bool singleSelect, MSelectionList& selectionList) const;

  // The shape this drawing class belongs to; null when made outside the host.
  MPxSurfaceShape* surfaceShape() const { return shape_; }
  // Stores `geometry` in `data`; MDrawData::geometry gives it back unchanged. The pointer is
  // borrowed: nothing takes ownership.
  void getDrawData(const void* geometry, MDrawData& data);

  // Host side: attaches the shape, when the host makes the drawing class.
  void attachSurfaceShape(MPxSurfaceShape* shape) { shape_ = shape; }

private:
  MPxSurfaceShape* shape_ = nullptr;
};
