#pragma once
// One thing to draw, made by a drawing class in getDrawRequests and handed back to its draw.
// A request starts as the prototype of MDrawInfo::getPrototype.
//
// Colour: either an index into one of the host's colour tables (setColor(index, table)) or an
// explicit colour (setColor(const MColor&)). color() resolves it with
// M3dView::colorAtIndex; an index outside its table resolves to white (see M3dView.h).

#include <maya/M3dView.h>
#include <maya/MColor.h>
#include <maya/MDagPath.h>
#include <maya/MDrawData.h>
#include <maya/MObject.h>

class MDrawRequest {
public:
  MDrawRequest() = default;

  int token() const { return token_; }
  void setToken(int token) { token_ = token; }

  MDrawData drawData() const { return drawData_; }
  void setDrawData(const MDrawData& data) { drawData_ = data; }

  M3dView::DisplayStyle displayStyle() const { return style_; }
  void setDisplayStyle(M3dView::DisplayStyle style) { style_ = style; }
  M3dView::DisplayStatus displayStatus() const { return status_; }
  void setDisplayStatus(M3dView::DisplayStatus status) { status_ = status; }

  // `colorTable` is an M3dView::ColorTable number (0, 2, 3 or 4).
  void setColor(short colorIndex, int colorTable);
  void setColor(const MColor& color);
  // The colour to draw in: the explicit one, or the table entry.
  MColor color() const;
  // The index and table of the colour; -1 for both after setColor(const MColor&).
  short colorIndex() const { return colorIndex_; }
  int colorTable() const { return colorTable_; }

  // The path of the shape drawn: the drawing uses its inclusive matrix.
  MDagPath multiPath() const { return path_; }
  void setMultiPath(const MDagPath& path) { path_ = path; }
  MObject component() const { return component_; }
  void setComponent(const MObject& component) { component_ = component; }

private:
  int token_ = 0;
  MDrawData drawData_;
  M3dView::DisplayStyle style_ = M3dView::kWireFrame;
  M3dView::DisplayStatus status_ = M3dView::kDormant;
  short colorIndex_ = 0;
  int colorTable_ = M3dView::kDormantColors;
  MColor explicitColor_;
  MDagPath path_;
  MObject component_;
};
