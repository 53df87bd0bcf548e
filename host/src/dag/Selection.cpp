// Selection masks, selection lists and the select info a drawing class adds its selection
// through.

#include "graph/Node.h"

#include <maya/MSelectInfo.h>
#include <maya/MSelectionList.h>
#include <maya/MSelectionMask.h>

#include <string>

// ---- MSelectionMask

namespace {

// The enum can hold any integer cast to it, so the range is checked before a value is used as a
// bit position; kLastSelectionType itself is out of range.
bool inRange(MSelectionMask::SelectionType type) {
  const int value = static_cast<int>(type);
  return value >= 0 && value < MSelectionMask::kLastSelectionType;
}

MStatus outOfRange(const char* action, MSelectionMask::SelectionType type) {
  return MStatus(MStatus::kInvalidParameter,
                 std::string(action) + " " + std::to_string(static_cast<int>(type)) +
                     ": selection types are 0 to " +
                     std::to_string(MSelectionMask::kLastSelectionType - 1));
}

}  // namespace

// setMask()'s status is dropped here, so an out-of-range type goes unreported.
MSelectionMask::MSelectionMask(SelectionType type) { setMask(type); }

MSelectionMask MSelectionMask::everything() {
  MSelectionMask all;
  all.bits_.set();
  return all;
}

// Replaces the whole mask with one type. The check comes before the reset, so a bad type leaves
// the old mask as it was.
MStatus MSelectionMask::setMask(SelectionType type) {
  if (!inRange(type)) return outOfRange("setMask", type);
  bits_.reset();
  bits_.set(static_cast<std::size_t>(type));
  return MStatus::kSuccess;
}

MStatus MSelectionMask::addMask(SelectionType type) {
  if (!inRange(type)) return outOfRange("addMask", type);
  bits_.set(static_cast<std::size_t>(type));
  return MStatus::kSuccess;
}

// An out-of-range type is simply not in the mask; there is no error to report.
bool MSelectionMask::intersects(SelectionType type) const {
  return inRange(type) && bits_.test(static_cast<std::size_t>(type));
}

// ---- MSelectionList

MStatus MSelectionList::add(const MDagPath& path, const MObject& component,
                            bool mergeWithExisting) {
  MStatus valid;
  if (!path.isValid(&valid))
    return MStatus(MStatus::kInvalidParameter, "MSelectionList::add: " + valid.errorString().str());
  // An exact repeat succeeds without adding anything. Without merging, a path may hold several
  // entries: adding components c1 and then c2 of one path gives two. With merging, a path already
  // listed as a whole absorbs its components.
  for (Item& item : items_) {
    if (item.path != path) continue;
    if (item.component == component) return MStatus::kSuccess;  // there already
    if (mergeWithExisting) {
      // One entry per path: the whole object covers any component of it.
      if (!item.component.isNull()) item.component = component;
      return MStatus::kSuccess;
    }
  }
  // The node is stored beside the path so that getDependNode() and the node overload of hasItem()
  // work for DAG entries as well.
  items_.push_back({path, path.node(), component});
  return MStatus::kSuccess;
}

// A node with a DAG path goes in as a whole-object path entry, through the overload above. Any
// other node gets an entry with an empty path, and that empty path is how the other methods
// recognise it.
MStatus MSelectionList::add(const MObject& node, bool mergeWithExisting) {
  MStatus status;
  if (!host::liveNode(node, &status, "MSelectionList::add")) return status;
  MDagPath path;
  if (MDagPath::getAPathTo(node, path)) return add(path, MObject::kNullObj, mergeWithExisting);
  if (hasItem(node)) return MStatus::kSuccess;
  items_.push_back({MDagPath(), node, MObject()});
  return MStatus::kSuccess;
}

// Appends the entries of `other` that are not here yet, each compared whole: a component is added
// even when its whole object is already listed. An empty path selects the comparison by node.
MStatus MSelectionList::merge(const MSelectionList& other) {
  for (const Item& item : other.items_) {
    const bool present = item.path.length() > 0 ? hasItem(item.path, item.component)
                                                : hasItem(item.node);
    if (!present) items_.push_back(item);
  }
  return MStatus::kSuccess;
}

namespace {

MStatus badIndex(const char* action, unsigned int index, std::size_t length) {
  return MStatus(MStatus::kInvalidParameter, std::string(action) + " " + std::to_string(index) +
                                                 ": the list has " + std::to_string(length) +
                                                 " items");
}

}  // namespace

// On failure, either a bad index or an item that is not a DAG node, `path` and `component` are
// left untouched.
MStatus MSelectionList::getDagPath(unsigned int index, MDagPath& path, MObject& component) const {
  if (index >= items_.size()) return badIndex("getDagPath", index, items_.size());
  const Item& item = items_[index];
  if (item.path.length() == 0)
    return MStatus(MStatus::kInvalidParameter,
                   "getDagPath " + std::to_string(index) + ": the item is not a DAG node");
  path = item.path;
  component = item.component;
  return MStatus::kSuccess;
}

// Drops the component, so a component entry looks the same as its whole object here.
MStatus MSelectionList::getDagPath(unsigned int index, MDagPath& path) const {
  MObject component;
  return getDagPath(index, path, component);
}

MStatus MSelectionList::getDependNode(unsigned int index, MObject& node) const {
  if (index >= items_.size()) return badIndex("getDependNode", index, items_.size());
  node = items_[index].node;
  return MStatus::kSuccess;
}

// The component must match exactly: an entry for the whole object does not count as holding one of
// its components, nor the reverse.
bool MSelectionList::hasItem(const MDagPath& path, const MObject& component) const {
  for (const Item& item : items_)
    if (item.path == path && item.component == component) return true;
  return false;
}

// Matches whole-object entries only, whether they were added by path or by node.
bool MSelectionList::hasItem(const MObject& node) const {
  for (const Item& item : items_)
    if (item.node == node && item.component.isNull()) return true;
  return false;
}

// Later items move down by one, so a caller removing several should go from the highest index to
// the lowest.
MStatus MSelectionList::remove(unsigned int index) {
  if (index >= items_.size()) return badIndex("remove", index, items_.size());
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  return MStatus::kSuccess;
}

// ---- MSelectInfo

MSelectInfo::MSelectInfo(M3dView& view, const MDagPath& path, bool singleSelection,
                         const MSelectionMask& pickMask, int regionX, int regionY,
                         int regionWidth, int regionHeight)
    : view_(&view), path_(path), single_(singleSelection), pickMask_(pickMask), x_(regionX),
      y_(regionY), width_(regionWidth), height_(regionHeight) {}

void MSelectInfo::selectRect(unsigned int& x, unsigned int& y, unsigned int& width,
                             unsigned int& height) const {
  auto unsignedOf = [](int v) { return static_cast<unsigned int>(v < 0 ? 0 : v); };
  x = unsignedOf(x_);
  y = unsignedOf(y_);
  width = unsignedOf(width_);
  height = unsignedOf(height_);
}

// Components are judged by the pick mask alone, whether or not they are displayed.
bool MSelectInfo::selectableComponent(bool /*displayed*/, const MSelectionMask& mask) const {
  return selectable(mask);
}

bool MSelectInfo::selectForHilite(const MSelectionMask& /*mask*/) const { return false; }

// A drawing class hands its hits over here. Items outside the pick mask are refused as a group,
// and entries already in `list` are skipped. Each entry really added gets one copy of `point`:
// three entries with one already listed give two points and raise `added_` by two.
void MSelectInfo::addSelection(const MSelectionList& item, const MPoint& point,
                               MSelectionList& list, MPointArray& points,
                               const MSelectionMask& mask, bool /*isComponent*/) {
  if (!selectable(mask)) return;
  for (unsigned int i = 0; i < item.length(); ++i) {
    MDagPath path;
    MObject component;
    if (item.getDagPath(i, path, component)) {
      // Added without merging, so several components of one path stay separate entries, each with
      // its own point.
      if (list.hasItem(path, component) || !list.add(path, component, false)) continue;
    } else {
      // getDagPath() failed, so this entry is a plain dependency node and is compared and added by
      // node.
      MObject node;
      item.getDependNode(i, node);
      if (list.hasItem(node) || !list.add(node)) continue;
    }
    points.append(point);
    ++added_;
  }
}
