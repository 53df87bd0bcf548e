// The scene as a whole, and the host's built-in node types.

#include <common/Check.h>
#include <host/Loader.h>
#include <host/Scene.h>

#include "dag/Dag.h"
#include "mesh/MeshData.h"
#include "graph/Node.h"
#include "graph/Registry.h"

#include <maya/MDataBlock.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MPxNode.h>

namespace host {
namespace {

// The built-in polygon mesh node: its world-space mesh is its input mesh placed by the
// transforms above it. Under no transform (or identity ones) that is a duplicate sharing the
// geometry; otherwise the vertices are moved into a new geometry of the same topology.
class MeshNode final : public MPxNode {
public:
  static void* creator() { return new MeshNode; }

  static MStatus initialize() {
    MFnTypedAttribute typed;
    MStatus status;
    inMesh = typed.create("inMesh", "i", MFnData::kMesh, MObject::kNullObj, &status);
    if (!status) return status;
    typed.setWritable(true);
    typed.setStorable(true);
    worldMesh = typed.create("worldMesh", "w", MFnData::kMesh, MObject::kNullObj, &status);
    if (!status) return status;
    // An output: it is computed from inMesh, so it is neither set from outside nor stored.
    typed.setWritable(false);
    typed.setStorable(false);
    // Both attributes are added before the lines below use them: the world-space list needs
    // worldMesh's index, and the affects relation needs both ends.
    if (MStatus added = addAttribute(inMesh); !added) return added;
    if (MStatus added = addAttribute(worldMesh); !added) return added;
    // worldMesh follows the transforms above the mesh.
    typeBeingInitialized()->worldSpaceAttributes.push_back(
        objectAs<AttributeObject>(worldMesh)->index);
    return attributeAffects(inMesh, worldMesh);
  }

  MStatus compute(const MPlug& plug, MDataBlock& block) override {
    // worldMesh is the single output; for another plug the node answers that it does not compute
    // it.
    if (plug != worldMesh) return MStatus::kUnknownParameter;
    MStatus status;
    MDataHandle input = block.inputValue(inMesh, &status);
    if (!status) return status;
    auto* mesh = objectAs<MeshDataObject>(input.data());
    MDataHandle output = block.outputValue(worldMesh);
    // An input without mesh data gives an empty output and still succeeds, so readers of worldMesh
    // have to expect null, as M3dView::refresh() does.
    status = output.set(mesh ? MObject(placed(*mesh)) : MObject());
    if (!status) return status;
    block.setClean(plug);
    return MStatus::kSuccess;
  }

  static MObject inMesh;
  static MObject worldMesh;

private:
  // The input's geometry is left untouched because duplicates may share it; moved points go into a
  // copy. The float points are rewritten in the same loop, since the viewport's point style draws
  // from them and would otherwise show the old place.
  std::shared_ptr<DataObject> placed(const MeshDataObject& mesh) {
    const MMatrix toWorld = worldMatrix(*hostNode());
    if (toWorld == MMatrix::identity) return mesh.duplicate();
    auto geometry = std::make_shared<MeshGeometry>(mesh.geometry());
    for (std::size_t i = 0; i < geometry->points.size(); ++i) {
      // Dividing by w keeps the stored points at w = 1 even if the matrix is not affine.
      geometry->points[i] = (geometry->points[i] * toWorld).cartesianize();
      geometry->floatPoints[i] = MFloatPoint(geometry->points[i]);
    }
    return std::make_shared<MeshDataObject>(std::move(geometry));
  }
};

MObject MeshNode::inMesh;
MObject MeshNode::worldMesh;

constexpr unsigned int kMeshTypeId = 0x00001001;

}  // namespace

void initialize() {
  // Finding "mesh" is the sign that the built-in types are there already, so a second call does
  // nothing.
  if (findNodeType(MString("mesh"))) return;
  MObject module = createStaticPlugin("host");
  auto* plugin = objectAs<PluginObject>(module);
  MF_CHECK(plugin != nullptr);
  NodeType mesh;
  mesh.name = "mesh";
  mesh.id = MTypeId(kMeshTypeId);
  mesh.creator = &MeshNode::creator;
  mesh.initialize = &MeshNode::initialize;
  mesh.builtin = true;
  mesh.mesh = true;
  // The type record is moved away here and must not be read afterwards. A failed registration
  // stops the host at the check below.
  const MStatus status = registerNodeType(*plugin, std::move(mesh), "registerNode");
  MF_CHECK(static_cast<bool>(status));
  registerTransformType(*plugin);
}

void clearScene() {
  const auto all = sceneNodes();  // deleting edits the list
  // An entry may have gone with a node deleted earlier in the loop; the alive test skips it.
  for (const auto& node : all)
    if (node->alive) deleteNode(*node);
}

std::vector<MObject> nodes() {
  std::vector<MObject> handles;
  for (const auto& node : sceneNodes()) handles.push_back(node->handle());
  return handles;
}

// The first match in scene order wins; an unknown name gives a null object.
MObject findNode(const MString& name) {
  for (const auto& node : sceneNodes())
    if (node->name == name) return node->handle();
  return MObject();
}

// The type stores its relations as pairs of indices into its attribute list; they are turned into
// names here, source first. For "mesh" that is the pair inMesh and worldMesh. An unknown type
// gives an empty list, just like a type without relations.
std::vector<std::pair<MString, MString>> declaredAffects(const MString& typeName) {
  std::vector<std::pair<MString, MString>> pairs;
  auto type = findNodeType(typeName);
  if (!type) return pairs;
  for (const auto& [from, to] : type->affects) {
    auto* a = objectAs<AttributeObject>(type->attributes[from]);
    auto* b = objectAs<AttributeObject>(type->attributes[to]);
    pairs.emplace_back(a->name, b->name);
  }
  return pairs;
}

}  // namespace host
