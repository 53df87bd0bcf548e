// Drawing classes and their requests, display status and the active selection, and the
// host's side of picking: which shapes a refresh or a pick asks, and how.

#include "dag/Dag.h"
#include "graph/Node.h"
#include "dag/View.h"

#include <common/Check.h>
#include <host/Viewport.h>
#include <maya/MDrawData.h>
#include <maya/MDrawInfo.h>
#include <maya/MDrawRequest.h>
#include <maya/MDrawRequestQueue.h>
#include <maya/MPxSurfaceShape.h>
#include <maya/MPxSurfaceShapeUI.h>
#include <maya/MSelectInfo.h>
#include <maya/MTextureEditorDrawInfo.h>

#include <algorithm>
#include <cmath>
#include <limits>

// ---- the base classes' defaults

bool MPxSurfaceShape::isBounded() const { return false; }
// An override of isBounded() alone is not enough: as long as this empty box comes back,
// shapeWorldBox() still answers false, so the shape counts neither for framing nor for pickAt().
MBoundingBox MPxSurfaceShape::boundingBox() const { return MBoundingBox(); }
MObject MPxSurfaceShape::localShapeOutAttr() const { return MObject(); }
MObject MPxSurfaceShape::geometryData() const { return MObject(); }

// With nothing put in the queue, a refresh counts the shape as asked but has no request to draw
// for it.
void MPxSurfaceShapeUI::getDrawRequests(const MDrawInfo& /*info*/, bool /*objectAndActiveOnly*/,
                                        MDrawRequestQueue& /*queue*/) {}
void MPxSurfaceShapeUI::draw(const MDrawRequest& /*request*/, M3dView& /*view*/) const {}
// Reporting no hit makes pickAt() move on to the next candidate without counting this shape.
bool MPxSurfaceShapeUI::select(MSelectInfo& /*selectInfo*/, MSelectionList& /*selectionList*/,
                               MPointArray& /*worldSpaceSelectPts*/) const {
  return false;
}
bool MPxSurfaceShapeUI::canDrawUV() const { return false; }
void MPxSurfaceShapeUI::drawUV(M3dView& /*view*/, const MTextureEditorDrawInfo& /*info*/) const {}
bool MPxSurfaceShapeUI::selectUV(M3dView& /*view*/, int /*selectionType*/, int /*xmin*/,
                                 int /*ymin*/, int /*xmax*/, int /*ymax*/, bool /*singleSelect*/,
                                 MSelectionList& /*selectionList*/) const {
  return false;
}

// Stores the bare pointer and takes no ownership: the geometry has to live for as long as
// something reads it through `data`.
void MPxSurfaceShapeUI::getDrawData(const void* geometry, MDrawData& data) {
  data.geometry_ = geometry;
}

// ---- requests

void MDrawRequest::setColor(short colorIndex, int colorTable) {
  colorIndex_ = colorIndex;
  colorTable_ = colorTable;
}

// Both numbers go to -1 because color() picks the explicit colour just when both are negative; an
// index left from an earlier call would otherwise win over it.
void MDrawRequest::setColor(const MColor& color) {
  colorIndex_ = -1;
  colorTable_ = -1;
  explicitColor_ = color;
}

// The table is looked up at the time of the call. A pair outside the tables comes back as white,
// and the null status means that the caller is not told.
MColor MDrawRequest::color() const {
  if (colorTable_ < 0 && colorIndex_ < 0) return explicitColor_;
  return host::tableColor(colorIndex_, colorTable_, nullptr);
}

// Requests leave in the order of the deque, front first. The caller tests isEmpty() before each
// call, as M3dView::refresh() does; an empty queue stops at the check rather than reading a front
// that does not exist.
MDrawRequest MDrawRequestQueue::remove() {
  MF_CHECK(!requests_.empty());
  MDrawRequest request = requests_.front();
  requests_.pop_front();
  return request;
}

// The view is held by pointer, so the info must not outlive it.
MDrawInfo::MDrawInfo(M3dView& view, const MDagPath& path, M3dView::DisplayStyle style,
                     M3dView::DisplayStatus status, unsigned int objectDisplay)
    : view_(&view), path_(path), style_(style), status_(status), objectDisplay_(objectDisplay) {}

// A request filled with what the host already knows: path, style, status and the status's colour.
// A drawing class can change the colour afterwards through setColor(), since color() is not
// resolved until the request is drawn.
MDrawRequest MDrawInfo::getPrototype(const MPxSurfaceShapeUI& /*drawHandler*/) const {
  MDrawRequest request;
  request.setMultiPath(path_);
  request.setDisplayStyle(style_);
  request.setDisplayStatus(status_);
  short index = 0;
  M3dView::ColorTable table = M3dView::kDormantColors;
  M3dView::statusColor(status_, index, table);
  request.setColor(index, table);
  return request;
}

// ---- the host's side

namespace host {
namespace {

MSelectionList& selection() {
  static auto* list = new MSelectionList;  // paths may be released during exit
  return *list;
}

MSelectionMask& mask() {
  static MSelectionMask m = MSelectionMask::everything();
  return m;
}

// The plug-in shape at the end of a valid path, with a drawing class; or null and why.
NodeObject* shapeAt(const MDagPath& path, MStatus* status, const char* action) {
  // The checks run from general to specific: pathNode() reports a bad path, then the node's kind
  // is tested, then its drawing class. Callers may therefore use `ui` on a non-null result without
  // testing it again.
  NodeObject* node = pathNode(path, status, action);
  if (!node) return nullptr;
  if (node->type->kind != MPxNode::kSurfaceShape) {
    setStatus(status, MStatus(MStatus::kInvalidParameter,
                              std::string(action) + ": " + path.fullPathName().str() + " is a \"" +
                                  node->type->name.str() + "\" node, not a plug-in shape"));
    return nullptr;
  }
  if (!node->ui) {
    setStatus(status, MStatus(MStatus::kFailure,
                              std::string(action) + ": " + path.fullPathName().str() +
                                  " has no drawing class (its factory made none)"));
    return nullptr;
  }
  return node;
}

// Wider than the test in shapeAt(): the built-in mesh counts as a shape here although it has no
// drawing class.
bool isShapeNode(const NodeObject& node) {
  return node.type->kind == MPxNode::kSurfaceShape || node.type->mesh;
}

// Whether `prefix` is `path` or a path above it.
bool leadsTo(const MDagPath& prefix, const MDagPath& path) {
  // Compares the nodes themselves and not the path text, so a name that merely begins like another
  // cannot match. The size test comes before std::equal, which would otherwise read past the end
  // of the shorter path.
  const auto& a = prefix.nodes();
  const auto& b = path.nodes();
  return !a.empty() && a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

MPxSurfaceShapeUI* drawingClass(const MObject& shapeNode) {
  auto* node = objectAs<NodeObject>(shapeNode);
  return node && node->alive ? node->ui.get() : nullptr;
}

void setActiveSelection(const MSelectionList& list) { selection() = list; }

// An override set through setDisplayStatus() wins over the selection. Without one, a selected path
// also activates what lies below it: with a transform selected, the shape under it is kActive.
M3dView::DisplayStatus displayStatus(const MDagPath& path) {
  NodeObject* node = pathNode(path, nullptr, "displayStatus");
  if (!node) return M3dView::kNoStatus;
  if (node->displayStatusOverride >= 0)
    return static_cast<M3dView::DisplayStatus>(node->displayStatusOverride);
  const MSelectionList& active = selection();
  for (unsigned int i = 0; i < active.length(); ++i) {
    MDagPath selected;
    if (active.getDagPath(i, selected) && leadsTo(selected, path)) return M3dView::kActive;
  }
  return M3dView::kDormant;
}

void setDisplayStatus(const MObject& node, M3dView::DisplayStatus status) {
  auto* n = objectAs<NodeObject>(node);
  if (!n || !n->alive) return;
  // A stored -1 means no override, which is why displayStatus() tests for >= 0; kNoStatus hands
  // the decision back to the selection.
  n->displayStatusOverride = status == M3dView::kNoStatus ? -1 : static_cast<int>(status);
}

// Success means that the drawing class was asked, not that it queued something: an empty queue is
// a valid answer.
MStatus drawRequests(M3dView& view, const MDagPath& shapePath, MDrawRequestQueue& queue) {
  MStatus status;
  NodeObject* node = shapeAt(shapePath, &status, "drawRequests");
  if (!node) return status;
  MDrawInfo info(view, shapePath, view.displayStyle(), displayStatus(shapePath),
                 view.objectDisplay());
  node->ui->getDrawRequests(info, false, queue);
  return MStatus::kSuccess;
}

const MSelectionMask& pickMask() { return mask(); }

void setPickMask(const MSelectionMask& m) { mask() = m; }

// Asks one shape directly with the whole port as the pick region. No bounding box is consulted, so
// an unbounded shape can be hit here although pickAt() passes over it.
bool pick(M3dView& view, const MDagPath& shapePath, bool singleSelection, MSelectionList& list,
          MPointArray& points, MStatus* status) {
  NodeObject* node = shapeAt(shapePath, status, "pick");
  if (!node) return false;
  MSelectInfo info(view, shapePath, singleSelection, mask(), 0, 0, view.portWidth(),
                   view.portHeight());
  return node->ui->select(info, list, points);
}

bool shapeWorldBox(const MDagPath& path, MBoundingBox& box) {
  // The cast finds plug-in shapes by their user object; for the built-in mesh it gives null and
  // the answer is false.
  auto* node = objectAs<NodeObject>(path.node());
  auto* shape = node ? dynamic_cast<MPxSurfaceShape*>(node->user.get()) : nullptr;
  if (!shape || !shape->isBounded()) return false;
  box = shape->boundingBox();
  if (box.isEmpty()) return false;
  // The shape's own box is in its local space; the path's inclusive matrix carries it to world
  // space. This comes after the empty test, so an empty box is not transformed.
  box.transformUsing(path.inclusiveMatrix());
  return true;
}

std::vector<MDagPath> visibleShapes(const M3dView& view) {
  std::vector<MDagPath> shapes;
  const bool meshesShown = (view.objectDisplay() & M3dView::kDisplayMeshes) != 0;
  // Walks a copy, so the alive test below is needed: a node deleted by an evaluation during the
  // walk is still in this list.
  const auto nodes = sceneNodes();  // evaluating may edit the list
  for (const auto& node : nodes) {
    if (!node->alive || !isShapeNode(*node)) continue;
    // Plug-in shapes pass whatever the mesh flag says; the flag hides the built-in meshes alone.
    if (node->type->kind != MPxNode::kSurfaceShape && !meshesShown) continue;
    if (!visibleInWorld(*node)) continue;
    MDagPath path = pathOf(*node);
    if (displayStatus(path) == M3dView::kInvisible) continue;
    shapes.push_back(path);
  }
  return shapes;
}

// Works in two passes: the first keeps shapes whose screen rectangle touches the pick square, the
// second asks their drawing classes, nearest first. The result counts the shapes that reported a
// hit, not the points added.
unsigned int pickAt(M3dView& view, int x, int y, bool singleSelection, MSelectionList& list,
                    MPointArray& points, int radius) {
  struct Candidate {
    MDagPath path;
    double distance;
  };
  std::vector<Candidate> candidates;
  const MPoint eye = view.eyePoint();
  MMatrix mv;
  view.modelViewMatrix(mv);
  for (const MDagPath& path : visibleShapes(view)) {
    MBoundingBox box;
    if (!objectAs<NodeObject>(path.node())->ui || !shapeWorldBox(path, box)) continue;
    // The screen rectangle of the box's corners (a corner behind the eye: all the view).
    double x0 = std::numeric_limits<double>::max(), y0 = x0, x1 = -x0, y1 = -x0;
    bool behind = false;
    const MPoint lo = box.min(), hi = box.max();
    for (int corner = 0; corner < 8; ++corner) {
      // The three low bits of `corner` choose low or high per axis: corner 5 (binary 101) is hi.x,
      // lo.y, hi.z.
      const MPoint p((corner & 1) ? hi.x : lo.x, (corner & 2) ? hi.y : lo.y,
                     (corner & 4) ? hi.z : lo.z);
      short px = 0, py = 0;
      view.worldToView(p, px, py);
      // The camera looks along negative z, so z >= 0 is at or behind the eye. worldToView() leaves
      // px and py at 0 for such a corner, which makes the rectangle meaningless; `behind` then
      // accepts the shape.
      if ((p * mv).z >= 0.0) behind = true;
      x0 = std::min(x0, static_cast<double>(px));
      y0 = std::min(y0, static_cast<double>(py));
      x1 = std::max(x1, static_cast<double>(px));
      y1 = std::max(y1, static_cast<double>(py));
    }
    // An overlap test of two rectangles, edges included. With x = 100 and radius = 3, a box
    // spanning 103 to 120 across is kept and one starting at 104 is dropped.
    const bool covers = behind || (x - radius <= x1 && x + radius >= x0 && y - radius <= y1 &&
                                   y + radius >= y0);
    if (covers) candidates.push_back({path, box.center().distanceTo(eye)});
  }
  // Distance is measured to the box's centre; a stable sort leaves shapes at equal distance in
  // scene order, so repeated picks agree.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
  unsigned int selected = 0;
  for (const Candidate& c : candidates) {
    auto* node = objectAs<NodeObject>(c.path.node());
    // The region starts `radius` pixels before the point and is 2 * radius + 1 wide: at x = 100
    // and radius 3 it is 7 pixels, 97 to 103.
    MSelectInfo info(view, c.path, singleSelection, mask(), x - radius, y - radius,
                     2 * radius + 1, 2 * radius + 1);
    if (node->ui->select(info, list, points)) {
      ++selected;
      // The candidates are sorted, so the first hit belongs to the shape whose box centre is
      // nearest.
      if (singleSelection) break;
    }
  }
  return selected;
}

}  // namespace host
