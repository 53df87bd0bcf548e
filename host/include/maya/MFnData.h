#pragma once
// Data types of typed attributes, numbered as the host numbers them.

#include <maya/MFnBase.h>

class MFnData : public MFnBase {
public:
  enum Type {
    kInvalid = 0,
    kNumeric = 1,
    kPlugin = 2,
    kPluginGeometry = 3,
    kString = 4,
    kMatrix = 5,
    kStringArray = 6,
    kDoubleArray = 7,
    kIntArray = 8,
    kPointArray = 9,
    kVectorArray = 10,
    kComponentList = 11,
    kMesh = 12,
    kLattice = 13,
    kNurbsCurve = 14,
    kNurbsSurface = 15,
    kSphere = 16,
    kDynArrayAttrs = 17,
    kLast = 18,
  };
  MFn::Type type() const override { return MFn::kData; }
};
