// The module's entry points: the host calls initializePlugin after loading the module and
// uninitializePlugin before unloading it. Types are registered from one explicit table, in the
// order the system defines (each data type before the shape typed by it), and deregistered in
// the order of their own list; the first failure is printed and returned, and what was
// registered before it stays registered.

#include "preview/SamplePreviewData.h"
#include "preview/SampleShape.h"
#include "preview/ShapeUI.h"
#include "preview/VoxelPreviewData.h"
#include "preview/VoxelShape.h"
#include "sampling/RayFiller.h"
#include "sampling/UniformFiller.h"
#include "sampling/VoxelFiller.h"

#include <maya/MFnPlugin.h>
#include <maya/MStatus.h>
#include <maya/MTypes.h>

#include <array>

MLL_EXPORT const char MApiVersion[] = "201103";

namespace {

constexpr const char* kVendor = "meshfill project";
constexpr const char* kVersion = "2011";
constexpr const char* kRequiredApiVersion = "Any";

enum class Kind { Data, Shape, Node };

// A registered name: a shape or data class's typeName string, or a node class's typeName
// text, from which a temporary string is made at registration. Either way the row holds only
// an address, so the table is fixed at compile time, before any string object is built.
class Name {
public:
  constexpr Name(const MString& string) : string_(&string) {}  // NOLINT: implicit, for rows
  constexpr Name(const char* text) : text_(text) {}            // NOLINT
  MString make() const { return string_ ? *string_ : MString(text_); }

private:
  const MString* string_ = nullptr;
  const char* text_ = nullptr;
};

struct Registration {
  Kind kind;
  Name name;
  const MTypeId* id;
  MCreatorFunction creator;
  MInitializeFunction initialize;     // shapes and nodes
  MCreatorFunction drawingCreator;    // shapes
};

// In registration order.
constexpr std::array kRegistrations = {
    Registration{Kind::Data, VoxelPreviewDataWrapper::typeName, &VoxelPreviewDataWrapper::id,
                 &VoxelPreviewDataWrapper::creator, nullptr, nullptr},
    Registration{Kind::Shape, VoxelShape::typeName, &VoxelShape::id, &VoxelShape::creator,
                 &VoxelShape::initialize, &VoxelShapeUI::creator},
    Registration{Kind::Data, SamplePreviewData::typeName, &SamplePreviewData::id,
                 &SamplePreviewData::creator, nullptr, nullptr},
    Registration{Kind::Shape, SampleShape::typeName, &SampleShape::id, &SampleShape::creator,
                 &SampleShape::initialize, &SampleShapeUI::creator},
    Registration{Kind::Node, VoxelFiller::typeName, &VoxelFiller::id, &VoxelFiller::creator,
                 &VoxelFiller::initialize, nullptr},
    Registration{Kind::Node, RayFiller::typeName, &RayFiller::id, &RayFiller::creator,
                 &RayFiller::initialize, nullptr},
    Registration{Kind::Node, UniformFiller::typeName, &UniformFiller::id, &UniformFiller::creator,
                 &UniformFiller::initialize, nullptr},
};

struct Deregistration {
  Kind kind;
  const MTypeId* id;
};

// In deregistration order: the node beyond the six first, then the six's data types, then
// their nodes and shapes.
constexpr std::array kDeregistrations = {
    Deregistration{Kind::Node, &UniformFiller::id},
    Deregistration{Kind::Data, &VoxelPreviewDataWrapper::id},
    Deregistration{Kind::Data, &SamplePreviewData::id},
    Deregistration{Kind::Node, &VoxelFiller::id},
    Deregistration{Kind::Node, &RayFiller::id},
    Deregistration{Kind::Node, &VoxelShape::id},
    Deregistration{Kind::Node, &SampleShape::id},
};

}  // namespace

MLL_EXPORT MStatus initializePlugin(MObject obj) {
  MFnPlugin plugin(obj, kVendor, kVersion, kRequiredApiVersion);
  MStatus status;
  for (const Registration& row : kRegistrations) {
    const char* step = nullptr;
    const MString name = row.name.make();
    switch (row.kind) {
      case Kind::Data:
        step = "registerData";
        status = plugin.registerData(name, *row.id, row.creator, MPxData::kGeometryData);
        break;
      case Kind::Shape:
        step = "registerShape";
        status = plugin.registerShape(name, *row.id, row.creator, row.initialize,
                                      row.drawingCreator, nullptr);
        break;
      case Kind::Node:
        step = "registerNode";
        status = plugin.registerNode(name, *row.id, row.creator, row.initialize,
                                     MPxNode::kDependNode, nullptr);
        break;
    }
    if (!status) {
      status.perror(step);
      return status;
    }
  }
  return status;
}

MLL_EXPORT MStatus uninitializePlugin(MObject obj) {
  MFnPlugin plugin(obj, "Unknown", "Unknown", kRequiredApiVersion);
  MStatus status;
  for (const Deregistration& row : kDeregistrations) {
    const bool isData = row.kind == Kind::Data;
    status = isData ? plugin.deregisterData(*row.id) : plugin.deregisterNode(*row.id);
    if (!status) {
      status.perror(isData ? "deregisterData" : "deregisterNode");
      return status;
    }
  }
  return status;
}
