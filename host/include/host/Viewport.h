#pragma once
// Host side of drawing and selection: each shape's drawing class, display status, the active
// selection and picks. (The view itself is M3dView.)

#include <maya/M3dView.h>
#include <maya/MDagPath.h>
#include <maya/MDrawRequestQueue.h>
#include <maya/MObject.h>
#include <maya/MPointArray.h>
#include <maya/MSelectionList.h>
#include <maya/MSelectionMask.h>
#include <maya/MStatus.h>

class MPxSurfaceShapeUI;

namespace host {

// The drawing class the host made beside a plug-in shape node; null for any other object.
MPxSurfaceShapeUI* drawingClass(const MObject& shapeNode);

// Sets the active selection, which changes the display status of what it holds.
void setActiveSelection(const MSelectionList& list);

// A shape's display status in views: the one set with setDisplayStatus, else kActive when
// its path (or a transform above it) is in the active selection, else kDormant.
M3dView::DisplayStatus displayStatus(const MDagPath& path);
// Overrides a DAG node's status (kNoStatus removes the override).
void setDisplayStatus(const MObject& node, M3dView::DisplayStatus status);

// What a refresh asks of one shape: builds its MDrawInfo (the view's style and flags, the
// shape's status) and calls getDrawRequests of its drawing class. Fails, with a message, for
// a path that is not a valid path to a plug-in shape.
MStatus drawRequests(M3dView& view, const MDagPath& shapePath, MDrawRequestQueue& queue);

// The pick mask of every pick (default: every selection type).
const MSelectionMask& pickMask();
void setPickMask(const MSelectionMask& mask);

// Asks the drawing class of the shape at `shapePath` to select, as a pick over the whole
// view; gives what select returned. Fails (false, with a message) for a path that is not a
// valid path to a plug-in shape.
bool pick(M3dView& view, const MDagPath& shapePath, bool singleSelection,
          MSelectionList& list, MPointArray& points, MStatus* status = nullptr);

// A click (singleSelection: only the nearest) or a region pick at port pixel (x, y) with a
// square of `radius` pixels around it: every visible plug-in shape whose projected world box
// covers the square is asked to select (nearest first: by the camera distance of its box
// centre). The camera is that of the view's last refresh. Returns how many shapes selected
// something.
unsigned int pickAt(M3dView& view, int x, int y, bool singleSelection, MSelectionList& list,
                    MPointArray& points, int radius = 2);

// The visible plug-in shapes and built-in meshes, in creation order, as a refresh sees them.
std::vector<MDagPath> visibleShapes(const M3dView& view);

}  // namespace host
