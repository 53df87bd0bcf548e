#pragma once
// What the host tells a drawing class when it asks it to select: the view, the pick region,
// the path of the shape asked, whether the pick is a single selection (a click, choosing one
// object) or a region, and the host's pick mask.

#include <maya/M3dView.h>
#include <maya/MDagPath.h>
#include <maya/MPoint.h>
#include <maya/MPointArray.h>
#include <maya/MSelectionList.h>
#include <maya/MSelectionMask.h>

class MSelectInfo {
public:
  // Host side: `view` must outlive the object. The region is in port pixels.
  MSelectInfo(M3dView& view, const MDagPath& path, bool singleSelection,
              const MSelectionMask& pickMask, int regionX = 0, int regionY = 0,
              int regionWidth = 0, int regionHeight = 0);

  M3dView& view() const { return *view_; }
  MDagPath selectPath() const { return path_; }
  bool singleSelection() const { return single_; }
  void selectRect(unsigned int& x, unsigned int& y, unsigned int& width,
                  unsigned int& height) const;
  // Whether the pick may select something of `mask`'s types.
  bool selectable(const MSelectionMask& mask) const { return pickMask_.intersects(mask); }
  bool selectableComponent(bool displayed, const MSelectionMask& mask) const;
  // Components are not hilited in the stand-in: false.
  bool selectForHilite(const MSelectionMask& mask) const;

  // Adds the items of `item` to `list`, and `point` (world space) to `points` once for each
  // item added, when the pick may select `mask`'s types. Items already in `list` are not
  // added again. The stand-in has no component mode: isComponent changes nothing.
  void addSelection(const MSelectionList& item, const MPoint& point, MSelectionList& list,
                    MPointArray& points, const MSelectionMask& mask, bool isComponent);

  // Host side: the items addSelection added.
  unsigned int added() const { return added_; }

private:
  M3dView* view_;
  MDagPath path_;
  bool single_;
  MSelectionMask pickMask_;
  int x_, y_, width_, height_;
  unsigned int added_ = 0;
};
