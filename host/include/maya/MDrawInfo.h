#pragma once
// What the host tells a drawing class when it asks for draw requests: the view, the shape's
// path, the view's display style and object-display flags, and the shape's display status.

#include <maya/M3dView.h>
#include <maya/MDagPath.h>
#include <maya/MDrawRequest.h>
#include <maya/MMatrix.h>

class MPxSurfaceShapeUI;

class MDrawInfo {
public:
  // Host side: the host builds one per shape and refresh. `view` must outlive the object.
  MDrawInfo(M3dView& view, const MDagPath& path, M3dView::DisplayStyle style,
            M3dView::DisplayStatus status, unsigned int objectDisplay);

  M3dView& view() const { return *view_; }
  const MDagPath& multiPath() const { return path_; }
  MMatrix inclusiveMatrix() const { return path_.inclusiveMatrix(); }
  M3dView::DisplayStyle displayStyle() const { return style_; }
  M3dView::DisplayStatus displayStatus() const { return status_; }
  // Whether objects of that kind are shown in the view (its object-display flags).
  bool objectDisplayStatus(M3dView::DisplayObjects type) const {
    return (objectDisplay_ & static_cast<unsigned int>(type)) != 0;
  }
  // A new request for `drawHandler`: this info's path, display style and display status,
  // token 0, empty draw data, and the host's colour for the status (M3dView::statusColor).
  MDrawRequest getPrototype(const MPxSurfaceShapeUI& drawHandler) const;

private:
  M3dView* view_;
  MDagPath path_;
  M3dView::DisplayStyle style_;
  M3dView::DisplayStatus status_;
  unsigned int objectDisplay_;
};
