#pragma once
// Base class of plug-in shapes: DAG nodes that the viewport draws through their drawing class
// (an MPxSurfaceShapeUI made beside each shape node by the factory given to registerShape).

#include <maya/MBoundingBox.h>
#include <maya/MObject.h>
#include <maya/MPxNode.h>

class MPxSurfaceShape : public MPxNode {
public:
  MPxSurfaceShape() = default;
  ~MPxSurfaceShape() override = default;

  Type type() const override { return kSurfaceShape; }

  // Whether boundingBox() means anything. The host frames a view on the boxes of bounded
  // shapes only. Default: false.
  virtual bool isBounded() const;
  // The shape's box in its own space. Default: an empty box.
  virtual MBoundingBox boundingBox() const;
  // The attribute holding the shape's geometry. Default: the null object.
  virtual MObject localShapeOutAttr() const;
  // The data object of the shape's geometry, computed when dirty. Default: the null object.
  virtual MObject geometryData() const;
};
