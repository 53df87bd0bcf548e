#pragma once
// An ordered list of selected objects: DAG paths (with an optional component) and dependency
// nodes.

#include <maya/MDagPath.h>
#include <maya/MObject.h>
#include <maya/MStatus.h>

#include <vector>

class MSelectionList {
public:
  MSelectionList() = default;

  // Adds a DAG path with `component` (the null object: the whole object). An entry with the
  // same path and component already in the list is not added again. With mergeWithExisting a
  // component given for a path already in the list joins that entry (the list keeps one entry
  // per path); without it the component is a separate entry. kInvalidParameter for an invalid
  // path.
  MStatus add(const MDagPath& path, const MObject& component = MObject::kNullObj,
              bool mergeWithExisting = false);
  // Adds a dependency node (a DAG node is added by its path). Not added again when present.
  MStatus add(const MObject& node, bool mergeWithExisting = false);
  // Appends the items of `other` not already in the list.
  MStatus merge(const MSelectionList& other);

  unsigned int length(MStatus* status = nullptr) const {
    if (status) *status = MStatus::kSuccess;
    return static_cast<unsigned int>(items_.size());
  }
  bool isEmpty(MStatus* status = nullptr) const { return length(status) == 0; }
  // kInvalidParameter, with the index and length, for an index out of range or an item that
  // is not a DAG path.
  MStatus getDagPath(unsigned int index, MDagPath& path, MObject& component) const;
  MStatus getDagPath(unsigned int index, MDagPath& path) const;
  MStatus getDependNode(unsigned int index, MObject& node) const;
  bool hasItem(const MDagPath& path, const MObject& component = MObject::kNullObj) const;
  bool hasItem(const MObject& node) const;
  MStatus remove(unsigned int index);
  MStatus clear() {
    items_.clear();
    return MStatus::kSuccess;
  }

private:
  struct Item {
    MDagPath path;     // empty for a dependency node
    MObject node;      // the node (the last node of the path for a DAG item)
    MObject component;
  };
  std::vector<Item> items_;
};
