#pragma once
// Nodes, their data blocks and the evaluation engine.
//
// Push-dirty / pull-compute: setting a plug or making a connection marks dirty what depends on
// it, following the declared attributeAffects of its node (transitively) and the connections
// downstream, and stops at plugs already dirty. Nothing is computed then. Reading a dirty plug
// evaluates it: a connected input takes a duplicate of its source's value (evaluating the
// source first), an output calls its node's compute. The host checks around compute that the
// plug was set clean.

#include "graph/Attribute.h"
#include "graph/Object.h"
#include "graph/Registry.h"

#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MPxNode.h>
#include <maya/MStatus.h>
#include <maya/MString.h>

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

class MPxSurfaceShapeUI;

namespace host {

class NodeObject;

// One attribute's value in one node. A numeric value lives in the storage of its numeric kind
// (nativeKind). A data handle asked for another kind gets a converted copy in that kind's
// storage; a write through it is noticed (the copy no longer matches what was put there) and
// taken over on the next access, so both reading and writing through any kind work.
struct Slot {
  NodeObject* node = nullptr;
  const AttributeObject* attribute = nullptr;
  unsigned int index = 0;

  NumericKind nativeKind = NumericKind::kNone;
  NumericKind viewKind = NumericKind::kNone;  // the kind last handed out, when not native
  double viewed[4] = {0.0, 0.0, 0.0, 0.0};     // what the view held when handed out
  bool boolean = false;
  int3 ints = {0, 0, 0};
  float3 floats = {0.0f, 0.0f, 0.0f};
  double doubles[4] = {0.0, 0.0, 0.0, 0.0};

  MObject data;  // typed attributes

  bool dirty = false;
  bool evaluating = false;

  // Connections. Deleting a node breaks its connections first, so these never dangle.
  NodeObject* sourceNode = nullptr;
  unsigned int sourceIndex = 0;
  std::vector<std::pair<NodeObject*, unsigned int>> destinations;

  bool isNumeric() const { return nativeKind != NumericKind::kNone; }
  // Component i as a double.
  double component(unsigned int i) const;
  // Stores component i (no clamping).
  void setComponent(unsigned int i, double value);
  // Readies the storage of `kind` for a data handle of that kind.
  void viewAs(NumericKind kind);
};

class NodeObject final : public Object, public std::enable_shared_from_this<NodeObject> {
public:
  NodeObject(std::shared_ptr<const NodeType> type, const MString& name);
  ~NodeObject() override;

  MFn::Type apiType() const override;
  MObject handle() { return MObject(shared_from_this()); }

  // The slot of `attribute` when it is one of this node's attributes, else null.
  Slot* slot(const MObject& attribute);
  Slot* slot(const AttributeObject* attribute);
  // The slot of the attribute with this long or short name, else null.
  Slot* slot(const MString& name);
  // "node.attribute" (long name), for messages.
  MString plugText(const Slot& slot) const;

  std::shared_ptr<const NodeType> type;
  MString name;
  std::unique_ptr<MPxNode> user;
  // A plug-in shape's drawing class, made beside the node and deleted just before it.
  std::unique_ptr<MPxSurfaceShapeUI> ui;
  std::vector<Slot> slots;
  bool alive = true;

  // The DAG (DAG nodes only): the parent transform (null under the world) and the children,
  // in the order parented.
  NodeObject* parent = nullptr;
  std::vector<NodeObject*> children;
  // A display status set by the host's program (host::setDisplayStatus), or -1.
  int displayStatusOverride = -1;
};

// Graph operations. Each fails with a message naming the plugs and what was refused. connect
// refuses plugs of different value types, a source that is not readable, a destination that
// is not writable or is connected already, and a connection whose source depends on its
// destination (a cycle).
MStatus createNode(const std::shared_ptr<const NodeType>& type, MObject* node);
MStatus deleteNode(NodeObject& node);
MStatus renameNode(NodeObject& node, const MString& name);
MStatus connect(NodeObject& source, unsigned int sourceIndex, NodeObject& destination,
                unsigned int destinationIndex);
MStatus disconnect(NodeObject& source, unsigned int sourceIndex, NodeObject& destination,
                   unsigned int destinationIndex);

// Whether the slot is an output: computed by its node (not writable, or affected by another
// attribute). Outputs start dirty.
bool isOutput(const Slot& slot);

// Brings the slot up to date: pulls a connected input, computes a dirty output.
MStatus evaluate(Slot& slot);
// Marks dirty what depends on `slot` (not the slot itself).
void propagateDirty(Slot& slot);
// Stores `data` (a duplicate of it) in a typed slot, or the values of numeric data in a numeric
// slot, clamped into the attribute's limits. No dirty propagation.
MStatus storeValue(Slot& slot, const MObject& data, const char* action);

// A number as an int: rounded to the nearest, clamped into the int range, NaN as 0.
int toIntValue(double value);

// The node behind a handle when it is a live node; otherwise null with a failing status.
NodeObject* liveNode(const MObject& handle, MStatus* status, const char* action);

// Whether nodes of the type have a place in the DAG: transforms, the mesh, plug-in shapes.
bool isDagType(const NodeType& type);
// Moves a DAG node under `parent` (a transform, or null for the world); marks dirty what
// depends on the world position of the node and everything below it. Fails, with a message,
// for a cycle or a parent that is not a transform.
MStatus reparent(NodeObject& node, NodeObject* parent);

// The scene: every live node, in creation order.
std::vector<std::shared_ptr<NodeObject>>& sceneNodes();

}  // namespace host
