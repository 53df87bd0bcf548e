#pragma once
// Nodes, their data blocks and the evaluation engine.
//
// Push-dirty / pull-compute: setting a plug or making a connection marks dirty what depends on
// it, following the declared attributeAffects of its node (transitively) and the connections
// downstream, and stops at plugs already dirty. Nothing is computed then. Reading a dirty plug
// evaluates it: a connected input takes a duplicate of its source's value (evaluating the
// source first), an output calls its node's compute. The host checks around compute that the
// plug was set clean.

#include "Attribute.h"
#include "Object.h"
#include "Registry.h"

#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MPxNode.h>
#include <maya/MStatus.h>
#include <maya/MString.h>

#include <memory>
#include <utility>
#include <vector>

namespace host {

class NodeObject;

// One attribute's value in one node. A numeric value is kept in the storage of its numeric
// kind; a data handle asked for another kind converts the value into that storage, which then
// holds the value until the next conversion (so writes through the returned reference count).
struct Slot {
  NodeObject* node = nullptr;
  const AttributeObject* attribute = nullptr;
  unsigned int index = 0;

  NumericKind nativeKind = NumericKind::kNone;
  NumericKind activeKind = NumericKind::kNone;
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
  // Component i as a double, from whichever storage holds the value.
  double component(unsigned int i) const;
  // Stores component i (no clamping) in the native storage.
  void setComponent(unsigned int i, double value);
  // Moves the value into the storage of `kind` (for a data handle of that kind).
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
  std::vector<Slot> slots;
  bool alive = true;
};

// Graph operations. Each fails with a message naming the plugs and what was refused.
MStatus createNode(const std::shared_ptr<const NodeType>& type, MObject* node);
MStatus deleteNode(NodeObject& node);
MStatus renameNode(NodeObject& node, const MString& name);
MStatus connect(NodeObject& source, unsigned int sourceIndex, NodeObject& destination,
                unsigned int destinationIndex);
MStatus disconnect(NodeObject& source, unsigned int sourceIndex, NodeObject& destination,
                   unsigned int destinationIndex);

// Brings the slot up to date: pulls a connected input, computes a dirty output.
MStatus evaluate(Slot& slot);
// Marks dirty what depends on `slot` (not the slot itself).
void propagateDirty(Slot& slot);
// Stores `data` (a duplicate of it) in a typed slot, or the values of numeric data in a numeric
// slot, clamped into the attribute's limits. No dirty propagation.
MStatus storeValue(Slot& slot, const MObject& data, const char* action);

// The node behind a handle when it is a live node; otherwise null with a failing status.
NodeObject* liveNode(const MObject& handle, MStatus* status, const char* action);

// The scene: every live node, in creation order.
std::vector<std::shared_ptr<NodeObject>>& sceneNodes();

}  // namespace host
