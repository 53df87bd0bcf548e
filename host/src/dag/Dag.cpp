// The DAG: transforms, parenting, paths and their matrices (row-vector convention: a point
// goes to world space as p × local(node) × local(parent) × ...).

#include "dag/Dag.h"

#include "graph/Attribute.h"
#include "graph/Registry.h"

#include <common/Check.h>
#include <maya/MDagModifier.h>
#include <maya/MDagPath.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnNumericData.h>
#include <maya/MFnTransform.h>
#include <maya/MPlug.h>
#include <maya/MPxNode.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace host {
namespace {

constexpr unsigned int kTransformTypeId = 0x00001002;

// The built-in transform: values only; the matrix is worked out where it is needed.
class TransformNode final : public MPxNode {
public:
  static void* creator() { return new TransformNode; }

  // Declares inputs and no outputs, so there are no attributeAffects calls. It stops at the first
  // failure and hands that status back to the registration.
  static MStatus initialize() {
    MFnNumericAttribute numeric;
    MStatus status;
    // One default serves all three components. Scale starts at 1 and the rest at 0, so a new
    // transform's local matrix is the identity.
    const struct {
      const char* name;
      const char* brief;
      double value;
    } vectors[] = {{"translate", "t", 0.0}, {"rotate", "r", 0.0}, {"scale", "s", 1.0}};
    for (const auto& v : vectors) {
      MObject attribute = numeric.create(v.name, v.brief, MFnNumericData::k3Double, v.value,
                                         &status);
      if (!status) return status;
      numeric.setKeyable(true);
      if (MStatus added = addAttribute(attribute); !added) return added;
    }
    // Defaults to on; visibleInWorld treats a value of 0 as hidden.
    MObject visibility = numeric.create("visibility", "v", MFnNumericData::kBoolean, 1.0, &status);
    if (!status) return status;
    numeric.setKeyable(true);
    return addAttribute(visibility);
  }
};

std::string quoted(const MString& text) { return "\"" + text.str() + "\""; }

// The three components of a transform's vector value, evaluated.
void vectorValue(NodeObject& node, const char* name, double out[3]) {
  Slot* slot = node.slot(MString(name));
  // localMatrix turns away nodes that are not transforms before asking, so a missing slot is a
  // host error and not bad input.
  MF_CHECK(slot != nullptr);
  // The slot may be dirty or fed by a connection, and its stored value is stale until it is
  // evaluated.
  evaluate(*slot);
  for (unsigned int i = 0; i < 3; ++i) out[i] = slot->component(i);
}

MStatus noPath(const char* action) {
  return MStatus(MStatus::kInvalidParameter, std::string(action) + ": the path is empty");
}

}  // namespace

void registerTransformType(const PluginObject& module) {
  NodeType transform;
  transform.name = "transform";
  transform.id = MTypeId(kTransformTypeId);
  transform.creator = &TransformNode::creator;
  transform.initialize = &TransformNode::initialize;
  transform.kind = MPxNode::kTransformNode;
  transform.builtin = true;
  // The DAG code tests this flag, not kind: it decides which nodes contribute a matrix, carry
  // visibility and may be parents.
  transform.transform = true;
  const MStatus status = registerNodeType(module, std::move(transform), "registerNode");
  MF_CHECK(static_cast<bool>(status));
}

// Worked out afresh from the evaluated attributes at each call; nothing is cached, so there is no
// stale matrix to invalidate.
MMatrix localMatrix(NodeObject& node) {
  // A shape adds no placement of its own. The identity makes its world matrix equal to its
  // parent's.
  if (!node.type->transform) return MMatrix();
  double t[3], r[3], s[3];
  vectorValue(node, "translate", t);
  vectorValue(node, "rotate", r);
  vectorValue(node, "scale", s);
  MMatrix rx, ry, rz;
  // The angles go straight to cos and sin, so the rotate attribute is in radians. With rotate z =
  // pi/2, cz is 0 and sz is 1, and the row vector (1, 0, 0) becomes (0, 1, 0).
  const double cx = std::cos(r[0]), sx = std::sin(r[0]);
  const double cy = std::cos(r[1]), sy = std::sin(r[1]);
  const double cz = std::cos(r[2]), sz = std::sin(r[2]);
  // Row-vector rotations: the transposes of the column-vector ones.
  rx[1][1] = cx; rx[1][2] = sx; rx[2][1] = -sx; rx[2][2] = cx;
  ry[0][0] = cy; ry[0][2] = -sy; ry[2][0] = sy; ry[2][2] = cy;
  rz[0][0] = cz; rz[0][1] = sz; rz[1][0] = -sz; rz[1][1] = cz;
  // With row vectors the leftmost factor acts first: scale, then rotation about x, y and z, then
  // translation. Scale 2 and translate x 5 take x = 1 to 2 and then to 7; translating first would
  // give 12.
  return MMatrix::scaling(s[0], s[1], s[2]) * rx * ry * rz * MMatrix::translation(t[0], t[1], t[2]);
}

MMatrix worldMatrix(NodeObject& node) {
  MMatrix m;
  // Each ancestor multiplies on the right because it acts after the nodes below it. For a child
  // translated by 1 under a parent scaled by 2, the child's origin goes to 1 and then to 2; the
  // reverse order would leave it at 1.
  for (NodeObject* n = &node; n; n = n->parent) m = m * localMatrix(*n);
  return m;
}

// One hidden transform hides everything below it, so the walk stops at the first zero and
// otherwise runs up to the world.
bool visibleInWorld(NodeObject& node) {
  for (NodeObject* n = &node; n; n = n->parent) {
    // Shapes are passed over, so a shape is as visible as the transforms above it.
    if (!n->type->transform) continue;
    Slot* slot = n->slot(MString("visibility"));
    MF_CHECK(slot != nullptr);
    evaluate(*slot);
    if (slot->component(0) == 0.0) return false;
  }
  return true;
}

// The path stays empty when getAPathTo refuses the node, for example because it is not a DAG node.
MDagPath pathOf(NodeObject& node) {
  MDagPath path;
  MDagPath::getAPathTo(node.handle(), path);
  return path;
}

// Shared entry check of the path queries. It validates the whole path, not just its last node, and
// puts the caller's action in front of the reason. A null result comes with a failing status.
NodeObject* pathNode(const MDagPath& path, MStatus* status, const char* action) {
  // A local status catches the reason even when the caller passed no status pointer.
  MStatus valid;
  if (!path.isValid(&valid)) {
    setStatus(status, MStatus(MStatus::kInvalidParameter,
                              std::string(action) + ": " + valid.errorString().str()));
    return nullptr;
  }
  setStatus(status, MStatus::kSuccess);
  // isValid has already ruled out an empty path and a handle that is not a live node.
  return objectAs<NodeObject>(path.nodes().back());
}

}  // namespace host

using host::NodeObject;

// ---- MDagPath

MStatus MDagPath::getAPathTo(const MObject& node, MDagPath& path) {
  MStatus status;
  NodeObject* n = host::liveNode(node, &status, "getAPathTo");
  if (!n) return status;
  if (!host::isDagType(*n->type))
    return MStatus(MStatus::kInvalidParameter,
                   "getAPathTo: " + host::quoted(n->name) + " (a " + host::quoted(n->type->name) +
                       " node) is not a DAG node");
  // Reached after both checks, so a refused node leaves the caller's path as it was.
  path.nodes_.clear();
  // The walk collects the node first and its topmost ancestor last: c, b, a for c under b under a.
  // Reversing gives a, b, c, the order that isValid, fullPathName and pop rely on.
  for (NodeObject* p = n; p; p = p->parent) path.nodes_.push_back(p->handle());
  std::reverse(path.nodes_.begin(), path.nodes_.end());
  return MStatus::kSuccess;
}

// A path is a snapshot of handles, so it is compared with the DAG as it stands now. Each node must
// be alive and have the preceding entry as its parent. If b in a|b|c has been moved to the world,
// its parent is null instead of a, and the path is refused.
bool MDagPath::isValid(MStatus* status) const {
  if (nodes_.empty()) {
    setStatus(status, host::noPath("the path"));
    return false;
  }
  // Starting from null requires the first node to sit directly under the world, so a path lacking
  // its upper part fails too.
  NodeObject* above = nullptr;
  for (const MObject& handle : nodes_) {
    auto* n = host::objectAs<NodeObject>(handle);
    // A handle can still reach a node object after deletion, hence the separate alive test; the
    // message can then name the node.
    if (!n || !n->alive) {
      setStatus(status, MStatus(MStatus::kInvalidParameter,
                                "the path holds a deleted node" +
                                    (n ? " (" + host::quoted(n->name) + ")" : std::string())));
      return false;
    }
    if (n->parent != above) {
      setStatus(status, MStatus(MStatus::kInvalidParameter,
                                "the path no longer matches the DAG: " + host::quoted(n->name) +
                                    " was reparented"));
      return false;
    }
    above = n;
  }
  setStatus(status, MStatus::kSuccess);
  return true;
}

// Tests for emptiness alone. A path that isValid would refuse still gives its last handle.
MObject MDagPath::node(MStatus* status) const {
  if (nodes_.empty()) {
    setStatus(status, host::noPath("node"));
    return MObject();
  }
  setStatus(status, MStatus::kSuccess);
  return nodes_.back();
}

// Searches from the end, so a path ending at a transform gives that transform, and
// |group|ball|ballShape gives ball.
MObject MDagPath::transform(MStatus* status) const {
  for (auto it = nodes_.rbegin(); it != nodes_.rend(); ++it) {
    auto* n = host::objectAs<NodeObject>(*it);
    if (n && n->type->transform) {
      setStatus(status, MStatus::kSuccess);
      return *it;
    }
  }
  setStatus(status, MStatus(MStatus::kInvalidParameter,
                            nodes_.empty() ? std::string("transform: the path is empty")
                                           : "transform: " + fullPathName().str() +
                                                 " has no transform above it"));
  return MObject();
}

// An empty path is no error here: the length is 0 with success.
unsigned int MDagPath::length(MStatus* status) const {
  setStatus(status, MStatus::kSuccess);
  return static_cast<unsigned int>(nodes_.size());
}

MMatrix MDagPath::inclusiveMatrix(MStatus* status) const {
  NodeObject* n = host::pathNode(*this, status, "inclusiveMatrix");
  // The matrix follows the live parent links, not the stored handles; the validity check
  // guarantees that the two agree. On failure the result is the identity, so callers need the
  // status to tell it from a real one.
  return n ? host::worldMatrix(*n) : MMatrix();
}

MMatrix MDagPath::exclusiveMatrix(MStatus* status) const {
  NodeObject* n = host::pathNode(*this, status, "exclusiveMatrix");
  // A node directly under the world has no parent matrix and gives the identity with success.
  return n && n->parent ? host::worldMatrix(*n->parent) : MMatrix();
}

MMatrix MDagPath::inclusiveMatrixInverse(MStatus* status) const {
  return inclusiveMatrix(status).inverse();
}

// Works on stale paths as well, since error messages use it to name them. A handle that gives no
// node is written as "?".
MString MDagPath::fullPathName(MStatus* status) const {
  std::string text;
  for (const MObject& handle : nodes_) {
    auto* n = host::objectAs<NodeObject>(handle);
    text += "|" + (n ? n->name.str() : std::string("?"));
  }
  setStatus(status, nodes_.empty() ? host::noPath("fullPathName") : MStatus(MStatus::kSuccess));
  return MString(text);
}

MString MDagPath::partialPathName(MStatus* status) const {
  auto* n = nodes_.empty() ? nullptr : host::objectAs<NodeObject>(nodes_.back());
  setStatus(status, n ? MStatus(MStatus::kSuccess) : host::noPath("partialPathName"));
  return n ? n->name : MString();
}

MStatus MDagPath::pop(unsigned int count) {
  // Must come before the subtraction, which is unsigned and would wrap round. A count equal to the
  // length is allowed and leaves an empty path.
  if (count > nodes_.size())
    return MStatus(MStatus::kInvalidParameter, "pop " + std::to_string(count) +
                                                   " nodes: the path has " +
                                                   std::to_string(nodes_.size()));
  nodes_.resize(nodes_.size() - count);
  return MStatus::kSuccess;
}

// Goes from a transform to its one shape. Child transforms are not counted, and on failure the
// path is unchanged.
MStatus MDagPath::extendToShape() {
  MStatus status;
  NodeObject* n = host::pathNode(*this, &status, "extendToShape");
  if (!n) return status;
  if (!n->type->transform) return MStatus::kSuccess;  // already at a shape
  NodeObject* shape = nullptr;
  // All children are counted instead of stopping at the first shape, so that two shapes are
  // refused as ambiguous and the message can give the number.
  unsigned int shapes = 0;
  for (NodeObject* child : n->children)
    if (!child->type->transform) {
      shape = child;
      ++shapes;
    }
  if (shapes != 1)
    return MStatus(MStatus::kInvalidParameter,
                   "extendToShape: " + fullPathName().str() + " has " + std::to_string(shapes) +
                       " shapes below it, not one");
  nodes_.push_back(shape->handle());
  return MStatus::kSuccess;
}

// ---- MDagModifier

namespace {

// The parent of a new or moved node: null for the world, or a live transform.
MStatus parentOf(const MObject& parent, const char* action, NodeObject*& out) {
  // Null together with success means the world, so callers must test the returned status and not
  // the pointer.
  out = nullptr;
  if (parent.isNull()) return MStatus::kSuccess;
  MStatus status;
  out = host::liveNode(parent, &status, action);
  if (!out) return status;
  if (!out->type->transform)
    return MStatus(MStatus::kInvalidParameter,
                   std::string(action) + ": the parent " + host::quoted(out->name) + " is a " +
                       host::quoted(out->type->name) + " node, not a transform");
  return MStatus::kSuccess;
}

MObject createUnder(const std::shared_ptr<const host::NodeType>& type, const MObject& parent,
                    MStatus* status) {
  NodeObject* under = nullptr;
  // The parent is checked before the node is made, so that a refused parent does not leave a stray
  // node in the scene.
  if (MStatus ok = parentOf(parent, "createNode", under); !ok) {
    setStatus(status, ok);
    return MObject();
  }
  // Applies only when a parent was given; a type outside the DAG can still be created with a null
  // parent.
  if (under && !host::isDagType(*type)) {
    setStatus(status, MStatus(MStatus::kInvalidParameter,
                              "createNode: a " + host::quoted(type->name) +
                                  " node is not a DAG node and takes no parent"));
    return MObject();
  }
  MObject node;
  MStatus made = host::createNode(type, &node);
  if (!made) {
    setStatus(status, made);
    return MObject();
  }
  if (under) {
    MStatus moved = host::reparent(*host::objectAs<NodeObject>(node), under);
    MF_CHECK(static_cast<bool>(moved));  // a new node cannot be above its parent
  }
  setStatus(status, MStatus::kSuccess);
  return node;
}

}  // namespace

// The node is made at once, whereas reparentNode queues its work. This lets the caller use the
// returned handle in later calls on the modifier.
MObject MDagModifier::createNode(const MString& typeName, const MObject& parent,
                                 MStatus* status) {
  auto type = host::typeToCreate(typeName, status);
  return type ? createUnder(type, parent, status) : MObject();
}

MObject MDagModifier::createNode(const MTypeId& typeId, const MObject& parent, MStatus* status) {
  auto type = host::typeToCreate(typeId, status);
  return type ? createUnder(type, parent, status) : MObject();
}

MStatus MDagModifier::reparentNode(const MObject& node, const MObject& newParent) {
  MStatus status;
  // This first check reports bad arguments to the caller straight away, before anything is queued.
  if (!host::liveNode(node, &status, "reparentNode")) return status;
  NodeObject* under = nullptr;
  if (MStatus ok = parentOf(newParent, "reparentNode", under); !ok) return ok;
  // The queued step captures handles, not node pointers, and repeats both checks when it runs,
  // because either node may have been deleted in the meantime.
  enqueue([node, newParent]() -> MStatus {
    MStatus live;
    NodeObject* n = host::liveNode(node, &live, "reparentNode");
    if (!n) return live;
    NodeObject* p = nullptr;
    if (MStatus ok = parentOf(newParent, "reparentNode", p); !ok) return ok;
    // A null p moves the node to the world. A refusal by reparent itself shows up when the queued
    // step runs, not in reparentNode's result.
    return host::reparent(*n, p);
  });
  return MStatus::kSuccess;
}

// ---- MFnDagNode

namespace {

NodeObject* dagNode(const MObject& object, MStatus* status, const char* action) {
  NodeObject* n = host::liveNode(object, status, action);
  if (n && !host::isDagType(*n->type)) {
    setStatus(status, MStatus(MStatus::kInvalidParameter,
                              std::string(action) + ": " + host::quoted(n->name) +
                                  " is not a DAG node"));
    return nullptr;
  }
  return n;
}

}  // namespace

MFnDagNode::MFnDagNode(const MObject& node, MStatus* status) { setStatus(status, setObject(node)); }

MFnDagNode::MFnDagNode(const MDagPath& path, MStatus* status) {
  // Only the path's last node is kept. Later path queries start from that node and its current
  // parents.
  setStatus(status, setObject(path.node()));
}

bool MFnDagNode::accepts(const MObject& object) const { return object.hasFn(MFn::kDagNode); }

// A node has a single parent link, so the answer is 0 or 1; the world does not count as a parent.
// 0 is also returned on failure.
unsigned int MFnDagNode::parentCount(MStatus* status) const {
  NodeObject* n = dagNode(object_, status, "parentCount");
  return n && n->parent ? 1u : 0u;
}

MObject MFnDagNode::parent(unsigned int index, MStatus* status) const {
  NodeObject* n = dagNode(object_, status, "parent");
  if (!n) return MObject();
  if (index != 0 || !n->parent) {
    setStatus(status, MStatus(MStatus::kInvalidParameter,
                              "parent " + std::to_string(index) + ": " + host::quoted(n->name) +
                                  " has " + (n->parent ? "1 parent" : "no parent (the world)")));
    return MObject();
  }
  return n->parent->handle();
}

unsigned int MFnDagNode::childCount(MStatus* status) const {
  // Shapes and transforms are counted alike.
  NodeObject* n = dagNode(object_, status, "childCount");
  return n ? static_cast<unsigned int>(n->children.size()) : 0u;
}

MObject MFnDagNode::child(unsigned int index, MStatus* status) const {
  NodeObject* n = dagNode(object_, status, "child");
  if (!n) return MObject();
  if (index >= n->children.size()) {
    setStatus(status, MStatus(MStatus::kInvalidParameter,
                              "child " + std::to_string(index) + ": " + host::quoted(n->name) +
                                  " has " + std::to_string(n->children.size()) + " children"));
    return MObject();
  }
  return n->children[index]->handle();
}

// Rebuilt from the current parents at each call, so it stays right after a reparent.
MStatus MFnDagNode::getPath(MDagPath& path) const { return MDagPath::getAPathTo(object_, path); }

MDagPath MFnDagNode::dagPath(MStatus* status) const {
  MDagPath path;
  setStatus(status, getPath(path));
  return path;
}

MString MFnDagNode::fullPathName(MStatus* status) const {
  MDagPath path;
  MStatus got = getPath(path);
  setStatus(status, got);
  return got ? path.fullPathName() : MString();
}

// This is the local matrix, without the parents; a shape gives the identity with success.
MMatrix MFnDagNode::transformationMatrix(MStatus* status) const {
  NodeObject* n = dagNode(object_, status, "transformationMatrix");
  return n ? host::localMatrix(*n) : MMatrix();
}

// ---- MFnTransform

namespace {

// Packs the three numbers into one data object so that the plug is set once. Going through the
// plug, instead of writing the slot, is what marks dependent values dirty.
MStatus setVector(const MObject& node, const char* name, const double v[3]) {
  MFnNumericData numeric;
  MObject value = numeric.create(MFnNumericData::k3Double);
  numeric.setData(v[0], v[1], v[2]);
  MStatus status;
  MFnDependencyNode fn(node, &status);
  if (!status) return status;
  MPlug plug = fn.findPlug(name, &status);
  if (!status) return status;
  return plug.setValue(value);
}

// If the node or the value cannot be had, v is left untouched, so callers that go on to use it
// must fill it first.
MStatus getVector(const MObject& node, const char* name, double v[3]) {
  MStatus status;
  MFnDependencyNode fn(node, &status);
  if (!status) return status;
  MObject value = fn.findPlug(name, &status).asMObject(&status);
  if (!status) return status;
  return MFnNumericData(value).getData(v[0], v[1], v[2]);
}

MStatus localSpaceOnly(MSpace::Space space, const char* action) {
  // Even kObject is refused: it equals kPreTransform, so the message reports space 2 against the
  // supported 1.
  if (space == MSpace::kTransform) return MStatus::kSuccess;
  return MStatus(MStatus::kInvalidParameter,
                 std::string(action) + ": space " + std::to_string(static_cast<int>(space)) +
                     " is not supported; the transform's values are in its local space (" +
                     std::to_string(static_cast<int>(MSpace::kTransform)) + ")");
}

}  // namespace

MFnTransform::MFnTransform(const MObject& node, MStatus* status) {
  setStatus(status, setObject(node));
}

MFnTransform::MFnTransform(const MDagPath& path, MStatus* status) {
  setStatus(status, setObject(path.node()));
}

bool MFnTransform::accepts(const MObject& object) const { return object.hasFn(MFn::kTransform); }

MVector MFnTransform::getTranslation(MSpace::Space space, MStatus* status) const {
  // Zeros stand in when the space is refused or the read fails, which makes the result the zero
  // vector with a failing status.
  double v[3] = {0.0, 0.0, 0.0};
  MStatus ok = localSpaceOnly(space, "getTranslation");
  if (ok) ok = getVector(object_, "translate", v);
  setStatus(status, ok);
  return MVector(v[0], v[1], v[2]);
}

MStatus MFnTransform::setTranslation(const MVector& translation, MSpace::Space space) {
  if (MStatus ok = localSpaceOnly(space, "setTranslation"); !ok) return ok;
  const double v[3] = {translation.x, translation.y, translation.z};
  return setVector(object_, "translate", v);
}

MStatus MFnTransform::getScale(double scale[3]) const { return getVector(object_, "scale", scale); }

MStatus MFnTransform::setScale(const double scale[3]) {
  return setVector(object_, "scale", scale);
}

MStatus MFnTransform::getRotation(double rotation[3]) const {
  // In radians, as localMatrix uses them: rotations about x, then y, then z.
  return getVector(object_, "rotate", rotation);
}

MStatus MFnTransform::setRotation(const double rotation[3]) {
  // Replaces the stored angles; it does not add to the present rotation.
  return setVector(object_, "rotate", rotation);
}
