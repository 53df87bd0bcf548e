#pragma once
// Mesh data objects: the value of a mesh-typed attribute. MFnMesh::create fills one.

#include <maya/MFnData.h>

class MFnMeshData : public MFnData {
public:
  MFnMeshData() = default;
  explicit MFnMeshData(const MObject& object, MStatus* status = nullptr);
  MFn::Type type() const override { return MFn::kMeshData; }

  // A new, empty mesh data object; attaches to it.
  MObject create(MStatus* status = nullptr);

protected:
  bool accepts(const MObject& object) const override;
};
